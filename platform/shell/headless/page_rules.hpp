#pragma once
// How the headless bridge fits the application's pages to a browser on loopback: the content security
// policy of a page is adapted to the bridge's addresses, and the shell's script is put into the page.
//
// Addresses. The bridge serves everything on one port of 127.0.0.1 and tells the parts apart by host name,
// all under "localhost" (which the browser resolves to loopback by itself):
//   http://nuv.localhost:PORT       the application's pages (the asset scheme): the application origin
//   http://ipc.localhost:PORT       the shell's transport (invocations, the event stream, navigation)
//   http://SCHEME.localhost:PORT    each further scheme, e.g. http://nuv-media.localhost:PORT, its paths under
//                                   a token of the run (/<token>/<path>) that other local programs do not know

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::shell::headless {

struct PolicyAddresses {
    // "'sha256-...'" of the shell's script in this page; empty when the page gets no script.
    std::string script_hash;
    // The transport's origin: always allowed to connect, as a web view's own IPC is never subject to the page.
    std::string ipc_origin;
    // Scheme name -> the bridge's origin for it. Where the policy names a scheme ("nuv-media:") or its
    // localhost form ("http://nuv-media.localhost"), the bridge's origin is added beside it.
    std::vector<std::pair<std::string, std::string>> schemes;
};

// The page's policy with the bridge's addresses added, to each of the policies where the value joins several
// with commas. Directive order and every other source are kept; an empty policy stays empty.
std::string adapt_policy(std::string_view policy, const PolicyAddresses& addresses);

// `html` with `element` put in as early as the document allows, as an HTML parser reads the document: right
// after the opening <head> tag, else after the opening <html> tag, else before the first node (after a leading
// doctype). A "<head>" inside a comment or a script's text is no tag.
std::string insert_into_head(std::string_view html, std::string_view element);

// The script as the content of an inline <script> element: "</" and "<!--" are written so that the HTML
// parser cannot end the element early (valid only where they occur inside string literals, as in the shell's
// script).
std::string script_element_text(std::string_view script);

// "'sha256-<base64 of the SHA-256 digest of text>'", a policy hash source.
std::string sha256_source(std::string_view text);

}  // namespace nuv::shell::headless
