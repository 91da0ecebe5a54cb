#include "src/config/policy.hpp"

#include <fmt/format.h>

#ifndef NUV_WEBSITE_ORIGIN
#define NUV_WEBSITE_ORIGIN "https://nuv-davo.example"
#endif

namespace nuv::config {

std::string_view website_origin() { return NUV_WEBSITE_ORIGIN; }

// The distributed build loads nothing from the development server, so its policy does not name that
// server's address. The GTK shell serves the custom schemes (the media scheme among them) on loopback ports
// of its own, which media-src admits as http://127.0.0.1:*. Frames: the product's site, the reading-level
// reader and the note converter, each on its own scheme ("nuv-reader:", "nuv-importer:"; both shells add the
// loopback origin at which they serve it); no page of the interface's own origin is framed, so frame-src does
// not name 'self'.
const std::string& release_policy() {
    static const std::string text = fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "media-src 'self' nuv-media: http://nuv-media.localhost https://nuv-media.localhost http://127.0.0.1:*; "
        "connect-src ipc: http://ipc.localhost {0}; frame-src nuv-reader: http://nuv-reader.localhost nuv-importer: "
        "http://nuv-importer.localhost {0}; worker-src 'self' blob:; "
        "object-src 'none'; base-uri 'none'",
        website_origin());
    return text;
}

const std::string& development_policy() {
    static const std::string text = fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "media-src 'self' nuv-media: http://nuv-media.localhost https://nuv-media.localhost http://127.0.0.1:*; "
        "connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420 http://127.0.0.1:4191 "
        "http://127.0.0.1:4184 {0}; worker-src 'self' blob:; "
        "frame-src nuv-reader: http://nuv-reader.localhost nuv-importer: http://nuv-importer.localhost "
        "http://127.0.0.1:4175 http://127.0.0.1:4184 {0}; "
        "object-src 'none'; base-uri 'none'",
        website_origin());
    return text;
}

namespace {

// A page of a frame of its own: its own scripts and style sheets (named by `own_origin` as well), `extra`
// directives, nothing else fetched, and sandboxed to scripts.
std::string framed_page_policy(std::string_view own_origin, std::string_view extra) {
    const std::string own = own_origin.empty() ? std::string() : " " + std::string(own_origin);
    return fmt::format("default-src 'none'; script-src 'self'{0}; style-src 'self'{0}; {1}base-uri 'none'; "
                       "form-action 'none'; sandbox allow-scripts",
                       own, extra);
}

}  // namespace

std::string reader_policy(std::string_view own_origin) { return framed_page_policy(own_origin, "img-src data:; "); }

std::string importer_policy(std::string_view own_origin) { return framed_page_policy(own_origin, ""); }

std::string add_sources(std::string_view policy, std::string_view directive,
                        const std::vector<std::string_view>& sources) {
    std::string out;
    bool found = false;
    std::size_t start = 0;
    while (start < policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = policy.substr(start, end - start);
        while (part.starts_with(' ')) part.remove_prefix(1);
        while (part.ends_with(' ')) part.remove_suffix(1);
        if (!part.empty()) {
            if (!out.empty()) out += "; ";
            out.append(part);
            const std::string_view name = part.substr(0, part.find(' '));
            if (name == directive) {
                found = true;
                for (std::string_view s : sources) out.append(" ").append(s);
            }
        }
        start = end + 1;
    }
    if (!found && !sources.empty()) {
        if (!out.empty()) out += "; ";
        out.append(directive);
        for (std::string_view s : sources) out.append(" ").append(s);
    }
    return out;
}

std::string page_policy(std::string_view page, const std::vector<std::string_view>& script_sources) {
    std::string policy = add_sources(release_policy(), "script-src", script_sources);
    if (page == "/index.html") return policy + "; frame-ancestors 'none'";
    return policy + "; " + std::string(SANDBOXED_PAGE);
}

}  // namespace nuv::config
