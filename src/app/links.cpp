/*
 * Decides which addresses a web view may load and hands others to the system. guard_navigation
 * asks navigation_stays_inside first; an address refused there goes to open_external_url if the
 * user started it. That function rebuilds mail links through mail_link and checks other addresses
 * by scheme. Both it and open_about_link end in open_with_system_handler, which turns the opener's
 * errors into text for the page.
 */
#include "src/app/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "client/http/url.hpp"
#include "platform/shell/ipc.hpp"
#include "protocol/json/parse.hpp"
#include "src/assets/assets.hpp"
#include "src/config/policy.hpp"

#ifndef NUV_PROJECT_URL
#define NUV_PROJECT_URL "https://github.com/nuv-davo"
#endif

namespace nuv::app {

const json::Value& about_links() {
    static const json::Value links = [] {
        // Doubled braces come out as single ones. The values go in unescaped, so NUV_PROJECT_URL
        // must hold no quotation mark or backslash, or the parse below fails and the program
        // aborts.
        const std::string text = fmt::format(
            R"({{"project": "{}", "company": "{}/", "docling": "https://www.docling.ai/", )"
            R"("plimo-console": "{}/console", "302-api-keys": "https://dash.302.ai/apis/list"}})",
            NUV_PROJECT_URL, config::website_origin(), config::website_origin());
        auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
        if (!v || !v->is_object()) {
            std::fprintf(stderr, "bundled about links must be valid JSON\n");
            std::abort();
        }
        return std::move(*v);
    }();
    return links;
}

namespace {

std::string_view website_host() {
    std::string_view origin = config::website_origin();
    if (auto at = origin.find("://"); at != std::string_view::npos) origin.remove_prefix(at + 3);
    return origin;
}

std::expected<void, std::string> open_with_system_handler(App& app, std::string_view url) {
    auto r = app.options.open_url(url);
    if (!r) {
        // The opener ran and refused: the shell reports its exit code.
        if (r.error().message().starts_with("opener exited")) return std::unexpected(std::string(OPENER_FAILED));
        return std::unexpected(error_to_string(r.error()));
    }
    return {};
}

}  // namespace

bool navigation_stays_inside(std::string_view url, std::string_view app_origin,
                             std::span<const std::string> frame_bases) {
    for (const std::string& base : frame_bases)
        if (base.ends_with('/') && base.find("://") != std::string::npos && url.starts_with(base)) return true;
    // The bare address counts, or one followed by a query or fragment, so "about:blankx" is not
    // taken for about:blank.
    if (url == "about:blank" || url == "about:srcdoc" || url.starts_with("about:blank?") ||
        url.starts_with("about:blank#") || url.starts_with("about:srcdoc?") || url.starts_with("about:srcdoc#"))
        return true;
    const std::string origin = shell::ipc::origin_of(url);
    // Both sides go through origin_of to be compared in the same form. An empty origin is ruled
    // out first, or two addresses without one would count as equal.
    if (!origin.empty() && origin == shell::ipc::origin_of(std::string(app_origin) + "/")) return true;
    auto parsed = client::parse_url(url);
    if (!parsed) return false;
    // The path must be exactly "/", so "/console" on the same host does not stay inside. The text
    // search refuses a port written out in the address even where the parser reports none.
    return parsed->scheme == "https" && parsed->host == website_host() && !parsed->port &&
           url.find("://" + std::string(website_host()) + ":") == std::string_view::npos && parsed->path == "/";
}

std::optional<std::string> mail_link(std::string_view text) {
    constexpr std::string_view SCHEME = "mailto:";
    // Lowers just the characters of `text`, as SCHEME is lower-case already: "MailTo:" matches,
    // and the result starts with "mailto:".
    if (text.size() < SCHEME.size() || !std::equal(SCHEME.begin(), SCHEME.end(), text.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    text.remove_prefix(SCHEME.size());
    text = text.substr(0, text.find('#'));
    auto encoded = [](std::string_view part) {
        std::string out;
        for (unsigned char c : part) {
            // A space becomes %20, and each byte of a UTF-8 character is written by itself, as in
            // %C3%A9 for "é". A '%' stays as it is, so text already encoded is not encoded twice.
            if (c <= 0x20 || c >= 0x7F) out += fmt::format("%{:02X}", c);
            else out += static_cast<char>(c);
        }
        return out;
    };
    // A field's name as the mail client reads it: percent-decoded, without regard to case.
    auto field_name = [](std::string_view field) {
        std::string name;
        const std::string_view raw = field.substr(0, field.find('='));
        auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // "%62ody" reads as "body", and "at%74ach" as "attach", which the list of names below
            // drops. A '%' without two hex digits after it is kept as it stands.
            if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) && hex(raw[i + 2])) {
                name += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                name += raw[i];
            }
        }
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    const std::size_t question = text.find('?');
    std::string out = std::string(SCHEME) + encoded(text.substr(0, question));
    if (question == std::string_view::npos) return out;
    std::string_view fields = text.substr(question + 1);
    char separator = '?';
    while (!fields.empty()) {
        const std::size_t amp = fields.find('&');
        const std::string_view field = fields.substr(0, amp);
        fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
        const std::string name = field_name(field);
        if (field.find('=') == std::string_view::npos ||
            (name != "to" && name != "cc" && name != "subject" && name != "body"))
            continue;
        out += separator;
        // The field goes out under its name as written; the decoded name serves only for the
        // comparison.
        out += encoded(field);
        separator = '&';
    }
    return out;
}

std::expected<void, std::string> open_external_url(App& app, std::string_view text) {
    // Mail links have no "//" part, which the address parser wants.
    if (auto mail = mail_link(text)) return open_with_system_handler(app, *mail);
    auto url = client::parse_url(text);
    if (!url) return std::unexpected(error_to_string(url.error()));
    if (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto")
        return std::unexpected(std::string(UNSUPPORTED_LINK));
    // Hands over the parsed address's own text rather than the input, so the handler gets the
    // address whose scheme was checked.
    return open_with_system_handler(app, url->text());
}

bool guard_navigation(App& app, const shell::NavigationRequest& request) {
    // A new window is never opened; one for the application's own content is simply not made.
    // The reader's and the note converter's frames load from schemes of their own, which a shell may serve
    // at a loopback address.
    const std::string frames[] = {app.shell.scheme_url(assets::READER_SCHEME, ""),
                                  app.shell.scheme_url(assets::IMPORTER_SCHEME, "")};
    // The application's own content loads in place; asked for in a new window, it gets false and
    // is not passed to the system either.
    if (navigation_stays_inside(request.url, app.shell.app_origin(), frames)) return !request.new_window;
    if (request.user_gesture) {
        if (auto r = open_external_url(app, request.url); !r) app.emit_app_error(r.error());
    } else {
        std::fprintf(stderr, "refused a navigation the page started by itself: %s\n", request.url.c_str());
    }
    return false;
}

CommandResult open_about_link(Call& call) {
    auto target = call.args.get<std::string>("target");
    if (!target) return std::unexpected(error_to_string(target.error()));
    // The page names a key, not an address, so this command can open nothing but the built-in
    // links.
    const json::Value* link = about_links().find(*target);
    if (link == nullptr || !link->is_string()) return std::unexpected(std::string(UNKNOWN_ABOUT_LINK));
    NUV_TRY(open_with_system_handler(call.app, link->as_string()));
    return json::Value();
}

CommandResult open_external_link(Call& call) {
    auto url = call.args.get<std::string>("url");
    if (!url) return std::unexpected(error_to_string(url.error()));
    NUV_TRY(open_external_url(call.app, *url));
    return json::Value();
}

}  // namespace nuv::app
