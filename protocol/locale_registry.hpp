#pragma once
// The interface locale registry built into the program: its languages, their labels and tray texts, and the
// default language. The web interface is built from the same document.

#include <string>
#include <string_view>

namespace nuv::protocol {

// The registry document as built in (JSON text with "defaultLanguage" and "languages").
std::string_view builtin_locale_registry_text();

// The registry's "defaultLanguage" ("zh-CN"). Parsed once per process on the first call, which concurrent
// first callers share. A registry that does not parse is a fault of the build: the call then throws
// std::logic_error("the bundled interface locale registry must be valid").
const std::string& default_interface_language();

}  // namespace nuv::protocol
