#include "protocol/locale_registry.hpp"

#include <stdexcept>

#include "protocol/json/parse.hpp"

namespace nuv::protocol {

std::string_view builtin_locale_registry_text() {
    static constexpr std::string_view TEXT = R"({
  "defaultLanguage": "zh-CN",
  "languages": {
    "zh-CN": {"label": "简体中文", "format": "zh-CN", "docs": "zh", "fold": "zh",
              "tray": {"open": "打开 NUV Davo", "quit": "退出 NUV Davo", "quickSearch": "快捷搜索",
                       "closedToTray": "NUV Davo 仍在托盘中运行，可从托盘图标的菜单重新打开窗口。"}},
    "en": {"label": "English", "format": "en-US", "docs": "en", "fold": "en",
           "tray": {"open": "Open NUV Davo", "quit": "Quit NUV Davo", "quickSearch": "Quick Search",
                       "closedToTray": "NUV Davo is still running in the tray. Open its window again from the tray icon's menu."}},
    "zh-TW": {"label": "繁體中文", "format": "zh-TW", "docs": "zh-TW", "fold": "zh-Hant",
              "tray": {"open": "開啟 NUV Davo", "quit": "結束 NUV Davo", "quickSearch": "快捷搜尋",
                       "closedToTray": "NUV Davo 仍在系統匣中執行，可從系統匣圖示的選單重新開啟視窗。"}},
    "ja": {"label": "日本語", "format": "ja-JP", "docs": "ja", "fold": "ja",
           "tray": {"open": "NUV Davo を開く", "quit": "NUV Davo を終了", "quickSearch": "ショートカット検索",
                       "closedToTray": "NUV Davo はトレイで実行中です。トレイアイコンのメニューからウィンドウを再び開けます。"}},
    "ko": {"label": "한국어", "format": "ko-KR", "docs": "ko", "fold": "ko",
           "tray": {"open": "NUV Davo 열기", "quit": "NUV Davo 종료", "quickSearch": "단축키 검색",
                       "closedToTray": "NUV Davo가 트레이에서 계속 실행 중입니다. 트레이 아이콘의 메뉴에서 창을 다시 열 수 있습니다."}},
    "es": {"label": "Español", "format": "es", "docs": "es", "fold": "es",
           "tray": {"open": "Abrir NUV Davo", "quit": "Salir de NUV Davo", "quickSearch": "Búsqueda rápida",
                       "closedToTray": "NUV Davo sigue ejecutándose en la bandeja. Vuelve a abrir la ventana desde el menú del icono de la bandeja."}}
  }
})";
    return TEXT;
}

namespace {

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
            for (const json::Member& m : languages->as_object())
                if (m.key == language->as_string()) return language->as_string();
        }
    }
    throw std::logic_error("the bundled interface locale registry must be valid");
}

}  // namespace

namespace {

[[noreturn]] void invalid_registry() { throw std::logic_error("the bundled interface locale registry must be valid"); }

const json::Value* member(const json::Value& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const json::Member& m : object.as_object()) {
        if (m.key != key) continue;
        if (found != nullptr) invalid_registry();  // a key given twice within one record
        found = &m.value;
    }
    return found;
}

std::string tray_text(const json::Value& tray, std::string_view key) {
    const json::Value* v = member(tray, key);
    if (v == nullptr || !v->is_string()) invalid_registry();
    return v->as_string();
}

std::map<std::string, TrayLabels, std::less<>> read_tray_labels() {
    auto doc = json::parse(builtin_locale_registry_text());
    if (!doc || !doc->is_object()) invalid_registry();
    const json::Value* languages = member(*doc, "languages");
    if (languages == nullptr || !languages->is_object()) invalid_registry();
    std::map<std::string, TrayLabels, std::less<>> out;
    for (const json::Member& language : languages->as_object()) {
        if (!language.value.is_object()) invalid_registry();
        const json::Value* tray = member(language.value, "tray");
        if (tray == nullptr || !tray->is_object()) invalid_registry();
        out.insert_or_assign(language.key, TrayLabels{tray_text(*tray, "open"), tray_text(*tray, "quit"),
                                                      tray_text(*tray, "quickSearch"), tray_text(*tray, "closedToTray")});
    }
    return out;
}

}  // namespace

const TrayLabels& tray_labels(std::string_view code) {
    static const auto labels = read_tray_labels();
    if (auto it = labels.find(code); it != labels.end()) return it->second;
    return labels.at(default_interface_language());
}

const std::string& default_interface_language() {
    static const std::string language = read_default_language();  // one-time, thread-safe initialisation
    return language;
}

}  // namespace nuv::protocol
