#pragma once
// The interface locale registry built into the program: its languages, their labels, the texts that the native
// side shows itself (tray, the opener's question), and the default language. The web interface is built from the same document.

#include <string>
#include <string_view>
#include <map>

namespace nuv::protocol {

// The registry document as built in (JSON text with "defaultLanguage" and "languages").
std::string_view builtin_locale_registry_text();

// The registry's "defaultLanguage" ("zh-CN"). Parsed once per process on the first call, which concurrent
// first callers share. A registry that does not parse is a fault of the build: the call then throws
// std::logic_error("the bundled interface locale registry must be valid").
const std::string& default_interface_language();

// The native labels of the tray menu in one interface language.
struct TrayLabels {
    std::string open;
    std::string quit;
    std::string quick_search;
    // The notice that the application runs on in the tray after its main window was closed.
    std::string closed_to_tray;
};

// The tray labels of the language whose code is exactly `code`, else those of the default language. The
// registry is read once per process; one that does not hold "tray" with "open", "quit" and "quickSearch"
// for every language is a fault of the build, reported like an unreadable registry.
const TrayLabels& tray_labels(std::string_view code);

// The opener's question before it hands over a file that may run what it holds; `question` holds "{}" where
// the file's name goes.
struct OpenerTexts {
    std::string title;
    std::string question;
    std::string open;
    std::string cancel;
};

// The opener's texts of the language `code`, else those of the default language; read like the tray labels.
const OpenerTexts& opener_texts(std::string_view code);

}  // namespace nuv::protocol
