/*
 * Keeps the interface texts as one JSON document inside the program and turns it into lookup
 * tables when they are first asked for. The three parsing accessors each hold their result in a
 * function-local static, so a successful parse happens once per accessor and the references they
 * return stay valid until the process ends. An unknown language code falls back to
 * default_interface_language(), which has checked that the default is one of the listed languages.
 * A malformed document shows up as std::logic_error on the first call that needs the broken part,
 * not when the program starts.
 */
#include "protocol/locale_registry.hpp"

#include <stdexcept>

#include "protocol/json/parse.hpp"

namespace nuv::protocol {

std::string_view builtin_locale_registry_text() {
    // The raw literal ends at the first closing parenthesis that is directly followed by a double
    // quote. A translated text may therefore contain parentheses, but must not have an ASCII one
    // as its last character before the closing quote. TEXT is static, so the returned view
    // outlives the call.
    static constexpr std::string_view TEXT = R"({
  "defaultLanguage": "zh-CN",
  "languages": {
    "zh-CN": {"label": "简体中文", "format": "zh-CN", "docs": "zh", "fold": "zh",
              "tray": {"open": "打开 NUV Davo", "quit": "退出 NUV Davo", "quickSearch": "快捷搜索",
                       "closedToTray": "NUV Davo 仍在托盘中运行，可从托盘图标的菜单重新打开窗口。"},
              "opener": {"title": "打开此文件？", "question": "“{}”打开时可能运行其中的脚本或宏（网页、SVG 图像、启用宏的 Office 文档、注册表或库文件）。只有信任它的来源时才打开。",
                         "open": "仍然打开", "cancel": "取消"}},
    "en": {"label": "English", "format": "en-US", "docs": "en", "fold": "en",
           "tray": {"open": "Open NUV Davo", "quit": "Quit NUV Davo", "quickSearch": "Quick Search",
                       "closedToTray": "NUV Davo is still running in the tray. Open its window again from the tray icon's menu."},
           "opener": {"title": "Open this file?", "question": "“{}” may run the scripts or macros it holds when it opens (web pages, SVG images, macro-enabled Office documents, registry or library files). Open it only if you trust where it came from.",
                      "open": "Open anyway", "cancel": "Cancel"}},
    "zh-TW": {"label": "繁體中文", "format": "zh-TW", "docs": "zh-TW", "fold": "zh-Hant",
              "tray": {"open": "開啟 NUV Davo", "quit": "結束 NUV Davo", "quickSearch": "快捷搜尋",
                       "closedToTray": "NUV Davo 仍在系統匣中執行，可從系統匣圖示的選單重新開啟視窗。"},
              "opener": {"title": "開啟此檔案？", "question": "「{}」開啟時可能執行其中的指令碼或巨集（網頁、SVG 影像、啟用巨集的 Office 文件、登錄檔或程式庫檔案）。只有信任其來源時才開啟。",
                         "open": "仍要開啟", "cancel": "取消"}},
    "ja": {"label": "日本語", "format": "ja-JP", "docs": "ja", "fold": "ja",
           "tray": {"open": "NUV Davo を開く", "quit": "NUV Davo を終了", "quickSearch": "ショートカット検索",
                       "closedToTray": "NUV Davo はトレイで実行中です。トレイアイコンのメニューからウィンドウを再び開けます。"},
           "opener": {"title": "このファイルを開きますか？", "question": "「{}」は開くときに中のスクリプトやマクロを実行することがあります（Web ページ、SVG 画像、マクロ有効の Office 文書、レジストリやライブラリのファイル）。入手元を信頼できる場合にのみ開いてください。",
                      "open": "開く", "cancel": "キャンセル"}},
    "ko": {"label": "한국어", "format": "ko-KR", "docs": "ko", "fold": "ko",
           "tray": {"open": "NUV Davo 열기", "quit": "NUV Davo 종료", "quickSearch": "단축키 검색",
                       "closedToTray": "NUV Davo가 트레이에서 계속 실행 중입니다. 트레이 아이콘의 메뉴에서 창을 다시 열 수 있습니다."},
           "opener": {"title": "이 파일을 열까요?", "question": "“{}” 파일은 열 때 그 안의 스크립트나 매크로를 실행할 수 있습니다(웹 페이지, SVG 이미지, 매크로 사용 Office 문서, 레지스트리 또는 라이브러리 파일). 출처를 신뢰할 때만 여세요.",
                      "open": "그래도 열기", "cancel": "취소"}},
    "es": {"label": "Español", "format": "es", "docs": "es", "fold": "es",
           "tray": {"open": "Abrir NUV Davo", "quit": "Salir de NUV Davo", "quickSearch": "Búsqueda rápida",
                       "closedToTray": "NUV Davo sigue ejecutándose en la bandeja. Vuelve a abrir la ventana desde el menú del icono de la bandeja."},
           "opener": {"title": "¿Abrir este archivo?", "question": "«{}» puede ejecutar los scripts o macros que contiene al abrirse (páginas web, imágenes SVG, documentos de Office con macros, archivos de registro o de biblioteca). Ábrelo solo si confías en su origen.",
                      "open": "Abrir de todos modos", "cancel": "Cancelar"}}
  }
})";
    return TEXT;
}

namespace {

// Returns the default only if it is also a key of "languages"; the fallbacks in tray_labels and
// opener_texts depend on that check. The pointers refer into `doc`, so the result is returned as a
// string of its own before `doc` is destroyed.
std::string read_default_language() {
    auto doc = json::parse(builtin_locale_registry_text());
    if (doc && doc->is_object()) {
        const json::Value* languages = nullptr;
        const json::Value* language = nullptr;
        for (const json::Member& m : doc->as_object()) {
            if (m.key == "defaultLanguage") language = &m.value;
            else if (m.key == "languages") languages = &m.value;
        }
        if (language != nullptr && language->is_string() && languages != nullptr && languages->is_object()) {
            // With the document above, `language` holds "zh-CN" and the first member of
            // "languages" has that key, so the loop returns at once. A default naming an unlisted
            // language runs through the loop and reaches the throw.
            for (const json::Member& m : languages->as_object())
                if (m.key == language->as_string()) return language->as_string();
        }
    }
    throw std::logic_error("the bundled interface locale registry must be valid");
}

}  // namespace

namespace {

[[noreturn]] void invalid_registry() { throw std::logic_error("the bundled interface locale registry must be valid"); }

// Finds one key of a JSON object; the caller has to make sure that `object` is one. A missing key
// gives nullptr, which the callers here turn into invalid_registry(). The loop runs on after a
// hit, because only a full pass can notice a repeated key.
const json::Value* member(const json::Value& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const json::Member& m : object.as_object()) {
        if (m.key != key) continue;
        if (found != nullptr) invalid_registry();  // a key given twice within one record
        found = &m.value;
    }
    return found;
}

// An empty string is accepted; a missing key or a value of another type is not. invalid_registry()
// does not return, so `v` can be dereferenced after the check.
std::string text_of(const json::Value& record, std::string_view key) {
    const json::Value* v = member(record, key);
    if (v == nullptr || !v->is_string()) invalid_registry();
    return v->as_string();
}

// Each language's record `group` ("tray", "opener") read by `read`.
template <class Texts, class Read>
std::map<std::string, Texts, std::less<>> read_native_texts(std::string_view group, Read read) {
    auto doc = json::parse(builtin_locale_registry_text());
    if (!doc || !doc->is_object()) invalid_registry();
    const json::Value* languages = member(*doc, "languages");
    if (languages == nullptr || !languages->is_object()) invalid_registry();
    std::map<std::string, Texts, std::less<>> out;
    // One language without a valid `group` record rejects the whole table, so a finished table has
    // an entry for every listed language, the default included.
    for (const json::Member& language : languages->as_object()) {
        if (!language.value.is_object()) invalid_registry();
        const json::Value* texts = member(language.value, group);
        if (texts == nullptr || !texts->is_object()) invalid_registry();
        out.insert_or_assign(language.key, read(*texts));
    }
    return out;
}

std::map<std::string, TrayLabels, std::less<>> read_tray_labels() {
    return read_native_texts<TrayLabels>("tray", [](const json::Value& tray) {
        // The values fill TrayLabels by position, so they must follow the order of its members:
        // "quickSearch" is third and lands in quick_search. As all four are strings, a swapped
        // pair would still compile.
        return TrayLabels{text_of(tray, "open"), text_of(tray, "quit"), text_of(tray, "quickSearch"),
                          text_of(tray, "closedToTray")};
    });
}

}  // namespace

const TrayLabels& tray_labels(std::string_view code) {
    // If the reading throws, the static stays uninitialised and the next call tries again.
    static const auto labels = read_tray_labels();
    // std::less<> lets the map compare its keys with a string_view directly, so no temporary
    // string is built. The match is exact: "zh-CN" is found, while "zh" or "zh-cn" falls through
    // to the default.
    if (auto it = labels.find(code); it != labels.end()) return it->second;
    return labels.at(default_interface_language());
}

const OpenerTexts& opener_texts(std::string_view code) {
    static const auto texts = read_native_texts<OpenerTexts>("opener", [](const json::Value& opener) {
        // Positional as well: title, question, open, cancel. The "{}" in the question is kept as
        // it stands, for the caller to fill in.
        return OpenerTexts{text_of(opener, "title"), text_of(opener, "question"), text_of(opener, "open"),
                           text_of(opener, "cancel")};
    });
    if (auto it = texts.find(code); it != texts.end()) return it->second;
    return texts.at(default_interface_language());
}

const std::string& default_interface_language() {
    static const std::string language = read_default_language();  // one-time, thread-safe initialisation
    return language;
}

}  // namespace nuv::protocol
