/*
 * Rewrites a page's content security policy and splices text into its HTML, working on strings
 * alone. A policy value is cut at its commas, and each part is parsed into directives, extended
 * with the given addresses and script hash, and written out again. The HTML side has gumbo find a
 * byte offset and copies the text around it, so the page's own bytes stay as they were. No state
 * is kept between calls. A hash source matches the exact content of a script element, so a script
 * must be escaped first and hashed afterwards.
 */
#include "platform/shell/headless/page_rules.hpp"
#include "core/encoding.hpp"

#include <gumbo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>

namespace nuv::shell::headless {

namespace {

// Works on ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_char);
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Sources keep the case they were written in, since nonces and hashes depend on it; only the
// comparisons fold case.
struct Directive {
    std::string name;  // lower case
    std::vector<std::string> sources;

    bool has(std::string_view source) const {
        std::string wanted = lower(source);
        return std::any_of(sources.begin(), sources.end(), [&](const std::string& s) { return lower(s) == wanted; });
    }
    // Adding a source that is already there changes nothing, so two rules may ask for the same
    // origin.
    void add(const std::string& source) {
        if (!has(source)) sources.push_back(source);
    }
    // Hash and nonce sources make a browser ignore 'unsafe-inline'; such a directive keeps allowing every inline
    // script only as long as it holds none.
    bool allows_every_inline_script() const {
        // Without 'unsafe-inline' an inline script needs its hash listed, so the answer false
        // makes the caller add it.
        if (!has("'unsafe-inline'")) return false;
        return std::none_of(sources.begin(), sources.end(), [](const std::string& s) {
            // With "'unsafe-inline'" alone the result is true and the hash must stay out, as it
            // would switch off the page's other inline scripts. With "'unsafe-inline' 'nonce-abc'"
            // it is false, and adding the hash takes nothing away.
            std::string l = lower(s);
            return l.starts_with("'sha256-") || l.starts_with("'sha384-") || l.starts_with("'sha512-") ||
                   l.starts_with("'nonce-") || l == "'strict-dynamic'";
        });
    }
};

// Cuts at ";" and then at white space: the first token of a part is the name, the rest are
// sources. "default-src 'self'; ;img-src" gives two directives, the second without sources.
std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The bound is inclusive, so an empty text or one ending in ";" yields one more, empty part;
    // it has no name and is dropped below.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = policy.substr(start, end - start);
        Directive directive;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && is_space(part[i])) ++i;
            std::size_t j = i;
            while (j < part.size() && !is_space(part[j])) ++j;
            if (j > i) {
                std::string token(part.substr(i, j - i));
                if (directive.name.empty()) {
                    directive.name = lower(token);
                } else {
                    directive.sources.push_back(std::move(token));
                }
            }
            i = j;
        }
        if (!directive.name.empty()) directives.push_back(std::move(directive));
        start = end + 1;
    }
    return directives;
}

// Returns the first directive of that name, which is also the one a browser obeys when a name is
// repeated. The pointer is valid only until the vector grows.
Directive* find(std::vector<Directive>& directives, std::string_view name) {
    for (auto& d : directives) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// Where a parser of the HTML standard (gumbo) starts the document's content: just after the <head> start
// tag as written, else after the <html> start tag, else at the first node read from the text (after any
// doctype and leading comments). Tags inside comments, scripts or other raw text are no tags.
std::size_t content_start(std::string_view html) {
    // The nodes point into the bytes of `html`, so subtracting html.data() from a tag's position
    // gives its offset.
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    auto after_start_tag = [&](const GumboNode* node) -> std::optional<std::size_t> {
        // The parser supplies html and head elements that the text leaves out; they have no tag to
        // insert after and must not count.
        if (node == nullptr || node->type != GUMBO_NODE_ELEMENT || (node->parse_flags & (GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED)) != 0) {
            return std::nullopt;
        }
        const GumboElement& e = node->v.element;
        if (e.original_tag.data == nullptr || e.original_tag.length == 0) return std::nullopt;
        // For "<html><head><title>" the head tag starts at 6 and is 6 long, giving offset 12.
        return static_cast<std::size_t>(e.original_tag.data - html.data()) + e.original_tag.length;
    };
    const GumboNode* root = output->root;
    const GumboNode* head = nullptr;
    for (unsigned i = 0; root != nullptr && i < root->v.element.children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(root->v.element.children.data[i]);
        // Comments and white space are children too, so the type is checked before the union is
        // read as an element.
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_HEAD) head = child;
    }
    std::optional<std::size_t> at = after_start_tag(head);
    if (!at) at = after_start_tag(root);
    if (!at) {
        // The earliest node that the text holds (an element's start tag or a text), depth first.
        std::size_t first = html.size();
        // The visiting order does not matter, as the smallest offset wins. The whole tree is
        // walked because the parser may move nodes, so tree order need not be text order.
        std::vector<const GumboNode*> todo{root};
        while (!todo.empty()) {
            const GumboNode* node = todo.back();
            todo.pop_back();
            if (node->type == GUMBO_NODE_ELEMENT) {
                const GumboElement& e = node->v.element;
                if (e.original_tag.data != nullptr && e.original_tag.length > 0) {
                    first = std::min(first, static_cast<std::size_t>(e.original_tag.data - html.data()));
                }
                for (unsigned i = 0; i < e.children.length; ++i) todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
            } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
                const GumboText& t = node->v.text;
                if (t.original_text.data != nullptr && t.original_text.length > 0) {
                    first = std::min(first, static_cast<std::size_t>(t.original_text.data - html.data()));
                }
            }
        }
        at = first;
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return *at;
}

// A header value may hold several policies, joined by commas; the browser enforces each of them.
std::vector<std::string_view> split_policies(std::string_view value) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        out.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The scheme origins go in first, so a connect-src built from default-src below inherits them.
std::string adapt_one_policy(std::string_view policy, const PolicyAddresses& addresses) {
    std::vector<Directive> directives = parse(policy);
    if (directives.empty()) return {};

    std::vector<std::pair<std::string, std::string>> translations = addresses.schemes;
    if (!addresses.ipc_origin.empty()) translations.emplace_back("ipc", addresses.ipc_origin);
    for (auto& directive : directives) {
        for (const auto& [scheme, origin] : translations) {
            if (directive.has(scheme + ":") || directive.has("http://" + scheme + ".localhost") ||
                directive.has("https://" + scheme + ".localhost")) {
                directive.add(origin);
            }
        }
    }

    if (!addresses.ipc_origin.empty()) {
        if (Directive* connect = find(directives, "connect-src")) {
            connect->add(addresses.ipc_origin);
        } else if (Directive* fallback = find(directives, "default-src")) {
            // A new connect-src replaces default-src for connections, so it starts from the same
            // sources: "default-src 'self'" gains "connect-src 'self' ORIGIN". Extending
            // default-src instead would open the origin to other kinds of load. With neither
            // directive connections are unrestricted, and nothing is added.
            Directive added{.name = "connect-src", .sources = fallback->sources};
            added.sources.erase(std::remove_if(added.sources.begin(), added.sources.end(),
                                               [](const std::string& s) { return lower(s) == "'none'"; }),
                                added.sources.end());
            added.add(addresses.ipc_origin);
            directives.push_back(std::move(added));
        }
    }

    if (!addresses.script_hash.empty()) {
        // The browser takes script-src-elem for script elements, else script-src, else default-src.
        bool placed = false;
        // Both are extended when both exist, since a browser that does not know script-src-elem
        // falls back to script-src.
        for (std::string_view name : {"script-src-elem", "script-src"}) {
            if (Directive* d = find(directives, name)) {
                if (!d->allows_every_inline_script()) d->add(addresses.script_hash);
                // Set even when no hash was needed: the directive governs scripts, so default-src
                // must be left alone.
                placed = true;
            }
        }
        if (!placed) {
            if (Directive* d = find(directives, "default-src"); d && !d->allows_every_inline_script()) {
                d->add(addresses.script_hash);
            }
        }
    }

    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            // A policy of "default-src 'none'" that was given the hash is thus written as
            // "default-src 'sha256-...'".
            if (lower(source) == "'none'" && directive.sources.size() > 1) continue;  // 'none' alone or not at all
            out += ' ';
            out += source;
        }
    }
    return out;
}

}  // namespace

// Since a browser enforces the joined policies together, an origin missing from one of them would
// still be blocked; hence each is adapted by itself.
std::string adapt_policy(std::string_view policy, const PolicyAddresses& addresses) {
    std::string out;
    for (std::string_view one : split_policies(policy)) {
        std::string adapted = adapt_one_policy(one, addresses);
        if (adapted.empty()) continue;
        if (!out.empty()) out += ", ";
        out += adapted;
    }
    return out;
}

std::string insert_into_head(std::string_view html, std::string_view element) {
    const std::size_t at = content_start(html);
    std::string out;
    out.reserve(html.size() + element.size());
    out.append(html.substr(0, at));
    out.append(element);
    out.append(html.substr(at));
    return out;
}

std::string script_element_text(std::string_view script) {
    std::string out;
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '<' && i + 1 < script.size() && (script[i + 1] == '/' || script[i + 1] == '!')) {
            // Only "<" and the backslash are written here; the next round copies the "/" or "!".
            // "</script>" becomes "<\/script>", which a JavaScript string literal reads as the
            // same text.
            out += "<\\";
            continue;
        }
        out += script[i];
    }
    return out;
}

std::string sha256_source(std::string_view text) { return "'sha256-" + base64_encode(sha256(text)) + "'"; }

}  // namespace nuv::shell::headless
