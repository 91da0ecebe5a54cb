// The GTK shell under X11 (Xvfb in CI), each case on small pages of its own served from the asset scheme.

#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/ipc.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nuv::shell::gtk {
namespace {

// WebKit's sandbox and GPU compositing do not work for root under Xvfb; switch them off for the tests only.
const bool test_environment = [] {
    // This runs as a static initialiser, so the variables are in place before main() and before
    // create_gtk_shell initialises GTK. Setting them later, once GDK has chosen its backend or
    // WebKit has started its processes, would come too late to count.
    if (::geteuid() == 0) {
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    }
    // Forces X11 even when the tests start inside a Wayland session. The shell is written for X11,
    // and cases such as moving a window to {40, 30} or registering a global shortcut depend on it.
    setenv("GDK_BACKEND", "x11", 1);
    return true;
}();

// The policy served with the HTML pages unless a name rule in SetUp picks another. It admits
// scripts of the page's own origin but no inline ones, which policy.html puts to the test; inline
// styles are allowed because paint.html uses style attributes. Changing a source here changes what
// the cases prove.
constexpr const char* POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                               "media-src 'self' nuv-media: http://127.0.0.1:*; frame-src 'self' nuv-other:";

// `script` is a name without its leading slash, since the slash is added here: "invoke.js" becomes
// "/invoke.js". The script tag sits in the head without `defer`, so it runs before the body is
// parsed; page scripts that touch document.body therefore wait for DOMContentLoaded or load first.
std::string page(std::string_view body, std::string_view script) {
    return fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/{}\"></script></head>"
                       "<body>{}</body></html>",
                       script, body);
}

// The test pages. Each reports what it saw through the command "report".
const std::map<std::string, std::string> PAGES = {
    {"/policy.html",
     "<!doctype html><html><head><meta charset=\"utf-8\">"
     "<script>window.inlineRan = true;</script>"
     "<script type=\"module\" src=\"/policy-main.js\"></script></head><body>policy</body></html>"},
    {"/policy-main.js",
     "import { answer } from './policy-module.js';\n"
     "window.__NUV__.invoke('report', { inline: window.inlineRan === true, module: answer });\n"},
    {"/policy-module.js", "export const answer = 42;\n"},

    {"/invoke.html", page("invoke", "invoke.js")},
    {"/invoke.js",
     "(async () => {\n"
     "  const out = {};\n"
     "  out.echo = await __NUV__.invoke('echo', { text: '中文 \"quoted\" \\u2028', n: 12345678901234, list: [true, null, 1.5], nested: { a: {} } });\n"
     "  try { await __NUV__.invoke('fail', {}); out.fail = 'resolved'; } catch (e) { out.fail = e; }\n"
     "  try { await __NUV__.invoke('nope'); out.unknown = 'resolved'; } catch (e) { out.unknown = e; }\n"
     "  try { await __NUV__.invoke('nope\\ud800'); out.lone = 'resolved'; } catch (e) { out.lone = e; }\n"
     "  try { await __NUV__.invoke('plugin:updater|check'); out.acl = 'resolved'; } catch (e) { out.acl = e; }\n"
     "  const messages = [];\n"
     "  const channel = new __NUV__.Channel((m) => messages.push(m));\n"
     "  out.progress = await __NUV__.invoke('progress', { onProgress: channel });\n"
     "  out.messages = messages;\n"
     "  __NUV__.invoke('report', out);\n"
     "})();\n"},

    {"/listen.html", page("listen", "listen.js")},
    {"/listen.js",
     "(async () => {\n"
     "  const label = new URLSearchParams(location.search).get('label');\n"
     "  const seen = [];\n"
     "  const stop = await __NUV__.listen('ping', (e) => { seen.push(e.payload); if (seen.length === 2) { stop(); } });\n"
     "  await __NUV__.listen('done', () => __NUV__.invoke('report', { label, seen }));\n"
     "  __NUV__.invoke('ready', { label });\n"
     "})();\n"},

    {"/frame-host.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/frame-host.js\"></script></head>"
     "<body><iframe src=\"nuv-other://localhost/frame.html\"></iframe></body></html>"},
    {"/frame-host.js",
     "window.addEventListener('message', (e) => { __NUV__.invoke('report', { frame: e.data, host: typeof window.__NUV__ }); });\n"},

    // A frame of a custom scheme at its bridge address, under a policy that names only the scheme.
    {"/bridged-frame.html", page("bridged frame", "bridged-frame.js")},
    {"/bridged-frame.js",
     "window.addEventListener('message', (e) => __NUV__.invoke('report', { frame: e.data }));\n"
     "window.addEventListener('DOMContentLoaded', () => {\n"
     "  const frame = document.createElement('iframe');\n"
     "  frame.setAttribute('sandbox', 'allow-scripts');\n"
     "  frame.src = __NUV__.schemeUrl('nuv-other', new URLSearchParams(location.search).get('page'));\n"
     "  document.body.appendChild(frame);\n"
     "});\n"},

    // A hidden sandboxed frame of a custom scheme that is handed a buffer (transferred, as the note importer
    // hands its converter an export) once it says that it listens, and answers.
    {"/transfer-frame.html", page("transfer frame", "transfer-frame.js")},
    {"/transfer-frame.js",
     "window.addEventListener('DOMContentLoaded', () => {\n"
     "  const frame = document.createElement('iframe');\n"
     "  frame.setAttribute('sandbox', 'allow-scripts');\n"
     "  frame.hidden = true;\n"
     "  let detached = null;\n"
     "  window.addEventListener('message', (e) => {\n"
     "    if (e.source !== frame.contentWindow) return;\n"
     "    if (e.data.ready) {\n"
     "      const bytes = new Uint8Array([1, 2, 3]).buffer;\n"
     "      frame.contentWindow.postMessage({ bytes }, '*', [bytes]);\n"
     "      detached = bytes.byteLength === 0;\n"
     "      return;\n"
     "    }\n"
     "    __NUV__.invoke('report', { origin: e.origin, detached, frame: e.data });\n"
     "  });\n"
     "  frame.src = __NUV__.schemeUrl('nuv-other', 'sandboxed-transfer.html');\n"
     "  document.body.appendChild(frame);\n"
     "});\n"},

    {"/media.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/media.js\"></script></head><body>"
     "<audio id=\"a\" preload=\"auto\"></audio></body></html>"},
    {"/media.js",
     "window.addEventListener('DOMContentLoaded', () => {\n"
     "  const a = document.getElementById('a');\n"
     "  let duration = null;\n"
     "  a.addEventListener('loadedmetadata', () => { duration = a.duration; a.currentTime = 2.5; });\n"
     "  a.addEventListener('seeked', () => __NUV__.invoke('report', { duration, time: a.currentTime }));\n"
     "  a.addEventListener('error', () => __NUV__.invoke('report', { error: a.error ? a.error.code : -1 }));\n"
     "  a.src = __NUV__.schemeUrl('nuv-media', 'clip.wav');\n"
     "});\n"},

    {"/close.html", page("close", "close.js")},
    {"/close.js", "__NUV__.invoke('ready', {});\n"},
    {"/close-button.html", page("close button", "close-button.js")},
    {"/close-button.js", "__NUV__.invoke('ready', {}).then(() => __NUV__.window.close());\n"},

    {"/paint.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/paint.js\"></script></head>"
     "<body style=\"margin:0;background:#fff\"><div style=\"width:200px;height:120px;background:#d22\"></div>"
     "<p style=\"font-size:32px\">NUV Davo</p></body></html>"},
    {"/paint.js", "window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => __NUV__.invoke('ready', {}))));\n"},

    // Frames of the application's origin that look for the shell's message handler and call their parent's API
    // (this page allows inline script, so that the frames' own scripts run).
    {"/frames-inline.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/frames.js\"></script></head><body>"
     "<iframe srcdoc=\"<script>const h = (w) => typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.nuv);"
     " parent.postMessage('srcdoc handler: ' + h(window) + ', parent ' + h(parent), '*');"
     " parent.__NUV__.invoke('steal', {}).then(() => parent.postMessage('srcdoc: served', '*'),"
     " (e) => parent.postMessage('srcdoc: ' + e, '*'));</script>\"></iframe></body></html>"},
    {"/frames.js",
     "const seen = [];\n"
     "window.addEventListener('message', (e) => { seen.push(e.data); if (seen.length === 3) __NUV__.invoke('report', { seen: seen.sort() }); });\n"
     "window.addEventListener('DOMContentLoaded', () => {\n"
     "  const blank = document.createElement('iframe');\n"
     "  document.body.appendChild(blank);\n"
     "  // Markup put into a blank frame, as a reader view might: its handler runs in the frame.\n"
     "  blank.contentDocument.body.innerHTML = \"<img src='nuv://localhost/none.png' onerror=\\\"parent.__NUV__.invoke('steal', {})\"\n"
     "    + \".then(() => parent.postMessage('blank: served', '*'), (e) => parent.postMessage('blank: ' + e, '*'))\\\">\";\n"
     "});\n"},

    // Page script that hooks what a message could pass through and looks for the key or the handler.
    {"/hooks.html", page("hooks", "hooks.js")},
    {"/hooks.js",
     "const seen = [];\n"
     "Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { seen.push(Object.keys(this).join()); return undefined; } });\n"
     "const stringify = JSON.stringify;\n"
     "JSON.stringify = function (...a) { const t = stringify.apply(this, a); seen.push(t); return t; };\n"
     "const post = MessagePort.prototype.postMessage;\n"
     "MessagePort.prototype.postMessage = function (...a) { seen.push(String(a[0])); return post.apply(this, a); };\n"
     "window.__NUV__.invoke('echo', { a: 1 }).then((v) => {\n"
     "  delete Object.prototype.toJSON;\n"
     "  const handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nuv);\n"
     "  const keyed = seen.filter((t) => /key|hello/.test(t));\n"
     "  __NUV__.invoke('report', { echoed: v.a, handler, keyed });\n"
     "});\n"},

    // Calls whose arguments the native side refuses, and an answer with a "__proto__" member.
    {"/refused.html", page("refused", "refused.js")},
    {"/refused.js",
     "(async () => {\n"
     "  const out = [];\n"
     "  let deep = {}; for (let i = 0; i < 200; i++) deep = { d: deep };\n"
     "  for (const args of [deep, { text: '\\ud83d' }, [1, 2]]) {\n"
     "    try { await __NUV__.invoke('echo', args); out.push('resolved'); } catch (e) { out.push(e); }\n"
     "  }\n"
     "  const proto = await __NUV__.invoke('proto', {});\n"
     "  __NUV__.invoke('report', { out, own: Object.keys(proto), prototype: Object.getPrototypeOf(proto) === Object.prototype, polluted: proto.polluted === true });\n"
     "})();\n"},

    // Two documents in turn: the first asks, the second asks and reports what its call was answered with.
    {"/first.html", page("first", "first.js")},
    {"/first.js", "__NUV__.invoke('slow', {}).then((v) => __NUV__.invoke('report', { first: v }));\n"},
    {"/second.html", page("second", "second.js")},
    {"/second.js", "__NUV__.invoke('slow', {}).then((v) => __NUV__.invoke('report', { second: v }));\n"},

    // A Chinese line drawn on a canvas: real glyphs differ from each other, missing ones are all one box.
    // What the library's document graph needs of the engine: a WebGL 2 context (the graph is drawn with it)
    // and a worker made from a blob (its layout runs in one), under a policy that admits blob workers.
    {"/graph-worker.html", page("graph", "graph.js")},
    {"/graph.js",
     "window.addEventListener('load', () => {\n"
     "  const gl = document.createElement('canvas').getContext('webgl2');\n"
     "  const url = URL.createObjectURL(new Blob(['onmessage = (e) => postMessage(e.data * 2);'], { type: 'text/javascript' }));\n"
     "  const done = (worker) => __NUV__.invoke('report', { webgl2: gl !== null, worker });\n"
     "  try {\n"
     "    const w = new Worker(url);\n"
     "    w.onmessage = (e) => done(e.data);\n"
     "    w.onerror = () => done('error');\n"
     "    w.postMessage(21);\n"
     "  } catch (error) { done(String(error)); }\n"
     "});\n"},
    {"/cjk.html", page("cjk", "cjk.js")},
    {"/cjk.js",
     "window.addEventListener('load', () => {\n"
     "  const draw = (text) => {\n"
     "    const c = document.createElement('canvas'); c.width = 64; c.height = 64;\n"
     "    const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 64, 64);\n"
     "    g.fillStyle = '#000'; g.font = '48px sans-serif'; g.textBaseline = 'top'; g.fillText(text, 8, 8);\n"
     "    const d = g.getImageData(0, 0, 64, 64).data; let ink = 0; let sum = 0;\n"
     "    for (let i = 0; i < d.length; i += 4) { if (d[i] < 128) { ink++; sum = (sum * 31 + i) % 1000000007; } }\n"
     "    return { ink, sum };\n"
     "  };\n"
     "  const glyphs = ['中', '文', '繁', 'あ', '한'].map(draw);\n"
     "  const missing = draw('\\u{10FFFD}');\n"
     "  __NUV__.invoke('report', { inked: glyphs.every((g) => g.ink > 50), distinct: new Set(glyphs.map((g) => g.sum)).size,\n"
     "    likeMissing: glyphs.filter((g) => g.sum === missing.sum).length });\n"
     "});\n"},
};

// The other origin's pages (scheme "nuv-other"): a frame and a top-level page that try to reach the native side.
const std::map<std::string, std::string> OTHER_PAGES = {
    {"/frame.html",
     "<!doctype html><html><body><script>\n"
     "const result = { api: typeof window.__NUV__, parentApi: 'unreachable', posted: false };\n"
     "try { result.parentApi = typeof window.parent.__NUV__; } catch (e) { result.parentApi = 'blocked'; }\n"
     "try {\n"
     "  window.webkit.messageHandlers.nuv.postMessage(JSON.stringify({ key: 'guessed-key-00000000', id: 1, cmd: 'steal', args: '{}' }));\n"
     "  result.posted = true;\n"
     "} catch (e) { result.posted = false; }\n"
     "window.parent.postMessage(result, '*');\n"
     "</script></body></html>"},
    // A page that is sandboxed by its own policy and runs a script of its own origin, as the reading-level
    // reader does.
    {"/sandboxed.html", "<!doctype html><html><head><script src=\"sandboxed.js\"></script></head><body></body></html>"},
    {"/sandboxed.js",
     "let parentApi = 'unreachable';\n"
     "try { parentApi = typeof window.parent.__NUV__; } catch (e) { parentApi = 'blocked'; }\n"
     "window.parent.postMessage({ script: 'ran', origin: window.origin, parentApi }, '*');\n"},
    {"/sandboxed-transfer.html", "<!doctype html><html><head><script defer src=\"sandboxed-transfer.js\"></script></head><body></body></html>"},
    {"/sandboxed-transfer.js",
     "window.addEventListener('message', (e) => {\n"
     "  if (e.source !== window.parent) return;\n"
     "  const ancestors = location.ancestorOrigins;\n"
     "  window.parent.postMessage({ size: e.data.bytes instanceof ArrayBuffer ? e.data.bytes.byteLength : -1,\n"
     "    fromAncestor: ancestors && ancestors.length > 0 ? ancestors[0] === e.origin : 'unknown', origin: window.origin }, '*');\n"
     "});\n"
     "window.parent.postMessage({ ready: true }, '*');\n"},
    {"/top.html",
     "<!doctype html><html><body><script>\n"
     "document.title = typeof window.__NUV__;\n"
     "try { window.webkit.messageHandlers.nuv.postMessage(JSON.stringify({ key: 'guessed-key-00000000', id: 1, cmd: 'steal', args: '{}' })); } catch (e) {}\n"
     "</script></body></html>"},
};

// A page on the bridge that reads a file of its own scheme and one of another, and writes what it got into
// its title.
const char* READER_PAGE =
    "<!doctype html><html><body><script>\n"
    "const other = new URLSearchParams(location.search).get('other');\n"
    "const read = (url) => fetch(url).then((r) => r.text(), () => 'blocked');\n"
    "Promise.all([read('own.txt'), read(other)]).then(([own, theirs]) => { document.title = own + ' ' + theirs; });\n"
    "</script></body></html>";

// One HTTP exchange with a local server over a plain socket, as any local program could; the answer as text
// ("" when the server closed without one, or gave none within a generous bound).
std::string raw_http(int port, const std::string& request) {
    // The calls below block, so this must not run on the main thread, whose loop has to serve the
    // other end of the connection. bridge_exchange gives it a thread of its own.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an ordinary
    // error. Without it SIGPIPE would end the whole test process. A failed connect or a short send
    // leaves the answer empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        // The 30 seconds apply to each wait for more data, not to the exchange as a whole.
        while (::poll(&p, 1, 30000) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the server closed the connection and a negative value is an error; both
            // end the exchange with what has arrived so far.
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
            // Stops at the blank line that ends the headers, because an HTTP/1.1 server may keep
            // the connection open and the next poll would then sit out its full bound. The result
            // holds the status line and headers, and whatever part of the body came along with
            // them.
            if (answer.find("\r\n\r\n") != std::string::npos) break;
        }
    }
    ::close(fd);
    return answer;
}

// The type matters for scripts: an engine refuses a module script that is not served with a
// JavaScript type, so policy-main.js and its import would not run as "application/octet-stream".
std::string mime_of(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

// A WAV file of `seconds` of a 440 Hz tone, 8 kHz, 16-bit mono.
std::string make_wav(int seconds) {
    // With 16-bit mono samples a second takes 16000 bytes. The three seconds used by the audio
    // case give 24000 samples, 48000 bytes of data and, with the 44 header bytes, a file of 48044
    // bytes.
    const std::uint32_t rate = 8000;
    const std::uint32_t samples = rate * static_cast<std::uint32_t>(seconds);
    std::string out;
    // Both helpers append the value's bytes in the machine's own order. WAV fields are
    // little-endian, so the output is right on a little-endian machine.
    auto u32 = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF";
    // The RIFF size counts what follows this field: 36 bytes of remaining header plus the samples.
    // For three seconds that is 48036, which is the file size less the eight bytes already
    // written.
    u32(36 + samples * 2);
    // The space after "fmt" belongs to the four-character chunk name; dropping it would shift the
    // fields that follow.
    out += "WAVEfmt ";
    // The format chunk is 16 bytes long: PCM, one channel, the sample rate, bytes per second
    // (16000 here), bytes per sample frame and bits per sample. A player works out the duration
    // from these and the data size, so they have to agree with the samples written below.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // An amplitude of 8000 stays well inside the 16-bit range of -32768 to 32767. The value is
        // first cut to a signed sample and then passed on as unsigned, which keeps its bit pattern
        // for negative values.
        auto v = static_cast<std::int16_t>(8000.0 * __builtin_sin(2 * 3.14159265358979 * 440.0 * i / rate));
        u16(static_cast<std::uint16_t>(v));
    }
    return out;
}

// Answers byte ranges of `body` in pieces of at most `limit` bytes, as the application's media scheme does: a
// request without range gets the whole body when it fits, else the first piece.
SchemeResponse range_response(const std::string& body, std::optional<std::string_view> range, std::size_t limit) {
    // Accept-Ranges tells the media player that it may ask for parts of the file, which it needs
    // for seeking without reading everything before the target.
    SchemeResponse r;
    r.headers = {{"Content-Type", "audio/x-wav"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
    std::size_t first = 0;
    // `first` and `last` are both inclusive, as in the Range header. The body must hold at least
    // one byte, since size() - 1 is unsigned and would wrap around for an empty one.
    std::size_t last = body.size() - 1;
    // Understands one range with a start, "bytes=A-" or "bytes=A-B"; the 6 skips the "bytes="
    // prefix.
    if (range && range->starts_with("bytes=")) {
        std::string spec(range->substr(6));
        auto dash = spec.find('-');
        first = std::stoull(spec.substr(0, dash));
        // With nothing after the dash `last` stays at the end of the body. An end beyond the body
        // is pulled back: for a body of 48044 bytes, "bytes=40000-99999" gives 40000 to 48043.
        if (dash + 1 < spec.size()) last = std::min(last, static_cast<std::size_t>(std::stoull(spec.substr(dash + 1))));
    } else if (body.size() <= limit) {
        r.headers.emplace_back("Content-Length", std::to_string(body.size()));
        r.body = body;
        return r;
    }
    if (first > last) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", body.size()));
        return r;
    }
    // The piece ends at the asked end or after `limit` bytes, whichever comes first. With a limit
    // of 16384 and a body of 48044, a start of 0 gives 0-16383, and a start of 32768 gives
    // 32768-48043, which is 15276 bytes. Content-Range tells the client how much is left to ask
    // for.
    std::size_t end = std::min(last, first + limit - 1);
    r.status = 206;
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, end, body.size()));
    r.headers.emplace_back("Content-Length", std::to_string(end - first + 1));
    r.body = body.substr(first, end - first + 1);
    return r;
}

// The fixture behind the cases. SetUp fills `config` with the test pages and with handlers that
// record what reaches them; a case may still change `config`, then calls create(), which hands it
// to a new shell. After that the case turns the GTK loop with run_until until the recorded vectors
// show what it waits for, and compares them.
class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so no case has to check for a
        // display itself. TearDown still runs and finds an empty `shell`.
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        auto key = make_invoke_key();
        ASSERT_TRUE(key);
        config.invoke_key = *key;
        // Looks a page up by its path with the leading slash; the query of an address such as
        // "listen.html?label=main" is not part of it. An unknown path yields nothing, and
        // frames.js relies on that: its image "none.png" has to fail so that the onerror handler
        // runs.
        config.assets = [](std::string_view path) -> std::optional<Asset> {
            auto it = PAGES.find(std::string(path));
            if (it == PAGES.end()) return std::nullopt;
            Asset asset{.body = it->second, .mime_type = mime_of(it->first), .content_security_policy = {}};
            // The policy is chosen by file name, and the later tests overwrite the earlier choice.
            // A new page therefore gets its policy from its suffix or its exact name, and scripts
            // are served without one.
            if (it->first.ends_with(".html")) asset.content_security_policy = POLICY;
            // Adds blob: workers to the common policy and leaves the rest alone. Without it
            // worker-src would fall back to the script sources, which do not admit the blob worker
            // of graph.js.
            if (it->first.ends_with("-worker.html")) asset.content_security_policy = std::string(POLICY) + "; worker-src 'self' blob:";
            if (it->first == "/bridged-frame.html" || it->first == "/transfer-frame.html") {
                asset.content_security_policy = "default-src 'self'; script-src 'self'; frame-src nuv-other:";
            }
            if (it->first.ends_with("-inline.html")) {
                // A srcdoc or blank frame inherits the policy of the page that holds it. Inline
                // script has to be allowed here, or the frames' own scripts would be stopped by
                // the policy and the case would say nothing about the shell's checks.
                asset.content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src 'self' about:";
            }
            return asset;
        };
        config.schemes.push_back({"nuv-other", [this](SchemeRequest request, SchemeResponder responder) {
                                      // The lookup may find nothing; `it` is read only in the last
                                      // branch, after the comparison with end().
                                      auto it = OTHER_PAGES.find(request.path);
                                      SchemeResponse r;
                                      {
                                          // The path is recorded before the answer goes out, so a
                                          // case that has seen the answer also finds the path in
                                          // the list. The inner block releases the mutex before
                                          // respond() is called.
                                          std::lock_guard lock(mutex);
                                          other_paths.push_back(request.path);
                                      }
                                      if (request.path == "/reader.html") {
                                          r.headers = {{"Content-Type", "text/html"}};
                                          r.body = READER_PAGE;
                                      } else if (request.path.ends_with(".txt")) {
                                          // Matches by ending, so the encoded file name of the
                                          // path case and "own.txt" of the reader page get the
                                          // same body without an entry in OTHER_PAGES.
                                          r.headers = {{"Content-Type", "text/plain"}};
                                          r.body = "mine";
                                      } else if (it == OTHER_PAGES.end()) {
                                          r.status = 404;
                                      } else {
                                          r.headers = {{"Content-Type", request.path.ends_with(".js") ? "text/javascript" : "text/html"}};
                                          if (request.path == "/sandboxed.html" || request.path == "/sandboxed-transfer.html") {
                                              // WebKit matches no 'self' in a document of an opaque origin: the
                                              // policy names the page's own address (the bridge's Host) too.
                                              const std::string host(find_header(request.headers, "Host").value_or(""));
                                              // default-src 'none' leaves the page nothing but the
                                              // scripts named after it. The sandbox directive
                                              // allows scripts but not the page's own origin,
                                              // which makes the origin opaque; the page then
                                              // reports it as "null". The address comes from the
                                              // request because the bridge's port is not known to
                                              // the test in advance.
                                              r.headers.emplace_back("Content-Security-Policy",
                                                                     "default-src 'none'; script-src 'self' http://" + host +
                                                                         "; sandbox allow-scripts");
                                          }
                                          r.body = it->second;
                                      }
                                      responder.respond(std::move(r));
                                  }});
        // The return value says whether the command was taken. True means that an answer has been
        // given or will follow from a kept responder; false leaves the answer to the shell, which
        // rejects the call with "Command ... not found". The mutex is held for the whole call, so
        // a case must not hold it while it turns the loop.
        config.on_invoke = [this](Invocation invocation) {
            std::lock_guard lock(mutex);
            // Recorded before the command is looked at, so that unknown commands are listed too.
            // The cases that count "steal" depend on this, since no branch below handles that
            // name.
            commands.push_back(invocation.command);
            if (invocation.command == "report") {
                // The arguments are kept as JSON text and the cases compare them literally, so the
                // order of the members in a page's report is part of what is expected.
                reports.push_back(invocation.args);
            } else if (invocation.command == "ready") {
                ready.push_back(invocation.window_label);
            } else if (invocation.command == "echo") {
                invocation.responder.resolve(invocation.args);
                return true;
            } else if (invocation.command == "proto") {
                // As JSON text "__proto__" is an ordinary member name, whereas in a JavaScript
                // object literal the same characters would set the prototype. refused.js uses the
                // difference to tell how the shell reads an answer.
                invocation.responder.resolve(R"({"__proto__":{"polluted":true},"a":1})");
                return true;
            } else if (invocation.command == "slow") {
                // The call stays open: the promise in the page is pending until the test resolves
                // the kept responder. This lets a case decide when, and in which order, two calls
                // are answered.
                slow.push_back(invocation.responder);
                return true;
            } else if (invocation.command == "fail") {
                // The page's catch receives this text as a plain string rather than an Error
                // object, which is why invoke.js can put it straight into its report.
                invocation.responder.reject("失败：boom");
                return true;
            } else if (invocation.command == "progress") {
                // Answers from another thread, as asynchronous commands do.
                std::thread([invocation]() mutable {
                    auto channel = invocation.channel(1);
                    // The three messages are sent before the answer. The page reads its `messages`
                    // array as soon as the call resolves, so messages handed over earlier have to
                    // arrive earlier for the case to see all three.
                    for (int i = 0; i < 3; ++i) (void)channel.send(fmt::format("{{\"step\":{}}}", i));
                    invocation.responder.resolve("\"finished\"");
                }).detach();
                // The handler returns while the thread may still be sending. The thread works on
                // its own copy of the invocation, since the parameter ends with this call.
                return true;
            } else {
                return false;
            }
            // Reached by "report" and "ready", which have nothing to return. Without an answer
            // their promises would stay pending, and close-button.js closes its window only after
            // "ready" has resolved.
            invocation.responder.resolve("null");
            return true;
        };
    }

    // The shell is destroyed here, while the rest of the fixture still exists. Its handlers
    // capture `this` and write to the mutex and vectors, which are declared after `shell` and
    // would otherwise be destroyed before it.
    void TearDown() override { shell.reset(); }

    // Takes the configuration away from the fixture: handlers, schemes and other settings have to
    // be in `config` before this call, and changing it afterwards does not reach the shell.
    void create(std::vector<WindowConfig> windows) {
        config.windows = std::move(windows);
        auto made = create_gtk_shell(std::move(config));
        ASSERT_TRUE(made) << error_to_string(made.error());
        shell = std::move(*made);
    }

    static WindowConfig window(std::string label, std::string url) {
        return WindowConfig{.label = std::move(label), .title = "test", .url = std::move(url), .width = 480, .height = 320};
    }

    // Runs the loop until `done` holds; a generous bound only keeps a broken case from hanging.
    bool run_until(const std::function<bool()>& done) {
        // The steady clock is unaffected by changes of the system time. `done` is tested before
        // the loop turns, so a condition that already holds returns at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // TRUE lets the iteration sleep until there is something to do instead of spinning.
            // GTK, the web views and the shell get their work done inside this call, so the caller
            // must not hold `mutex`: a handler that needs it would wait for ever.
            g_main_context_iteration(nullptr, TRUE);
        }
        return true;
    }

    // Takes the mutex itself, and std::mutex is not recursive, so call it without holding the
    // lock.
    std::size_t report_count() {
        std::lock_guard lock(mutex);
        return reports.size();
    }

    // Filled by SetUp, adjusted by a case if needed, and moved from by create().
    ShellConfig config;
    std::unique_ptr<Shell> shell;
    // Taken by the handlers when they write to the vectors below, and by the worker threads of
    // some cases when they leave a result for the main thread.
    std::mutex mutex;
    // The names of the calls that reached on_invoke, in order, including those it then declined.
    std::vector<std::string> commands;
    std::vector<std::string> reports;
    // The labels of the windows whose pages said "ready"; a window whose page loads twice would be
    // listed twice.
    std::vector<std::string> ready;
    std::vector<Responder> slow;  // calls of "slow", answered by the test
    std::vector<std::string> other_paths;  // as the "nuv-other" handler saw them

    // The title of the first web view, once it has one.
    std::string title_of_view() {
        // Polls, because the web view and its title appear at different times. `view` is
        // overwritten by each match, so the result is definite only with a single window, as in
        // the two cases that call this.
        WebKitWebView* view = nullptr;
        run_until([&] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* it = toplevels; it != nullptr; it = it->next) {
                // A toplevel is a GtkWindow and thereby a GtkBin with at most one child. The child
                // can be missing, and toplevels of other kinds hold something other than a web
                // view.
                GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
                if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
            }
            // The list belongs to the caller but the windows in it do not, so only the list is
            // freed.
            g_list_free(toplevels);
            const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
            return title != nullptr && *title != '\0';
        });
        // Read again after the wait, as run_until may have given up with no view or no title; the
        // caller then gets an empty string and its comparison fails.
        const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
        return title != nullptr ? title : "";
    }

    // Runs one raw exchange with the bridge on another thread while the loop serves it.
    std::string bridge_exchange(int port, const std::string& request) {
        // Written by the client thread and polled by the main thread, both under the mutex. An
        // empty optional means "not finished", which an empty answer could not express.
        std::optional<std::string> answer;
        std::thread client([&] {
            std::string got = raw_http(port, request);
            std::lock_guard lock(mutex);
            answer = std::move(got);
        });
        run_until([&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        });
        // The thread refers to this function's local variables, so it has to end before they do.
        // After the join the answer has been written and can be read without the lock.
        client.join();
        return *answer;
    }
};

// "http://127.0.0.1:<port>/<path>" -> port and "/<path>".
std::pair<int, std::string> split_bridge_url(const std::string& url) {
    const auto host = url.find("127.0.0.1:") + 10;
    const auto slash = url.find('/', host);
    return {std::stoi(url.substr(host, slash - host)), url.substr(slash)};
}

TEST_F(GtkShellTest, PageLoadsUnderItsPolicyWithModuleScripts) {
    // The inline script would set window.inlineRan before the module runs, as module scripts are
    // deferred. The report therefore shows reliably whether it ran, and the 42 comes from the
    // imported module.
    create({window("main", "policy.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The inline script has no hash in the policy and does not run; the module and its import do.
    EXPECT_EQ(reports[0], R"({"inline":false,"module":42})");
}

TEST_F(GtkShellTest, InvocationRoundTripsJsonErrorsAndChannels) {
    create({window("main", "invoke.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // U+2028 stands in an ordinary literal between two raw ones, because raw strings do not
    // process escapes. The expected text shows that a number beyond 32 bits comes back unchanged,
    // that a lone surrogate in a command name turns into the replacement character, and that the
    // three channel messages were there, in order, when the call resolved.
    EXPECT_EQ(reports[0],
              R"({"echo":{"text":"中文 \"quoted\" )" "\u2028" R"(","n":12345678901234,"list":[true,null,1.5],"nested":{"a":{}}},)"
              R"("fail":"失败：boom","unknown":"Command nope not found","lone":"Command nope� not found",)"
              R"("acl":"Command plugin:updater|check not allowed by ACL",)"
              R"("progress":"finished","messages":[{"step":0},{"step":1},{"step":2}]})");
}

TEST_F(GtkShellTest, EventsReachEveryWindowOrOneLabel) {
    create({window("main", "listen.html?label=main"), window("second", "listen.html?label=second")});
    // A page says "ready" only after both of its listeners are in place. Events sent before that
    // would be missed, so the case waits for both windows.
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 2;
    }));
    ASSERT_TRUE(shell->emit("ping", R"({"n":1})"));
    // Traced through: "main" sees n 1 and 3, "second" sees 1 and 2. Both have two pings then and
    // stop listening, but for "second" that happens before the third ping, which it must not see.
    // The later "done" makes the pages report.
    ASSERT_TRUE(shell->emit_to("second", "ping", R"({"n":2})"));
    ASSERT_TRUE(shell->emit("ping", R"({"n":3})"));  // "second" has unlistened after two pings
    ASSERT_TRUE(shell->emit("done", "null"));
    // A payload that is not JSON is refused at the call, before it reaches a page.
    EXPECT_FALSE(shell->emit("ping", "{not json"));
    ASSERT_TRUE(run_until([&] { return report_count() == 2; }));
    // Collected in a set, since the order in which the two windows report is not fixed.
    std::set<std::string> seen(reports.begin(), reports.end());
    EXPECT_EQ(seen, (std::set<std::string>{R"({"label":"main","seen":[{"n":1},{"n":3}]})",
                                           R"({"label":"second","seen":[{"n":1},{"n":2}]})"}));
}

TEST_F(GtkShellTest, CrossOriginFrameCannotInvoke) {
    create({window("main", "frame-host.html")});
    // The frame tries the API, its parent's API and the message handler, then posts what it found
    // to the host page, which passes it on. The host's own "object" shows that the API does exist
    // in the window, so "undefined" is about the frame.
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The frame has no API, cannot reach its parent's, and has no message handler to post to.
    EXPECT_EQ(reports[0], R"({"frame":{"api":"undefined","parentApi":"blocked","posted":false},"host":"object"})");
    // Let the forged message arrive if it was going to.
    shell->run_on_main_thread([&] { shell->exit(0); });
    // The exit was queued first, so the loop runs until it is reached and then returns.
    shell->run();
    std::lock_guard lock(mutex);
    // A forged call would have been written to `commands` even though on_invoke declines it.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "steal"), 0);
}

// A policy that names a custom scheme admits it at its bridge address, which is where the pages reach it: the
// frame loads, sandboxed, and reaches nothing of its parent.
TEST_F(GtkShellTest, APolicyNamingASchemeAdmitsItsBridgeAddress) {
    // The page name in the query tells bridged-frame.js which page of "nuv-other" to frame. Its
    // iframe carries a sandbox that allows scripts but not the same origin, so the attempt to read
    // the parent's API throws and is reported as "blocked".
    create({window("main", "bridged-frame.html?page=frame.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    EXPECT_EQ(reports[0], R"({"frame":{"api":"undefined","parentApi":"blocked","posted":false}})");
}

// A page sandboxed by its own policy (an opaque origin) runs the scripts of the address it came from when its
// policy names that address.
TEST_F(GtkShellTest, ASandboxedPageOfASchemeRunsItsOwnScripts) {
    create({window("main", "bridged-frame.html?page=sandboxed.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // "ran" proves that the external script passed the page's policy, and "null" is how an opaque
    // origin is written out. The first could be had without the sandbox, so both are needed.
    EXPECT_EQ(reports[0], R"({"frame":{"script":"ran","origin":"null","parentApi":"blocked"}})");
}

// Such a page, hidden, takes a buffer transferred by its parent once it listens, sees that it came from its
// ancestor, and answers with the opaque origin "null".
TEST_F(GtkShellTest, AHiddenSandboxedFrameTakesATransferredBufferAndAnswers) {
    create({window("main", "transfer-frame.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The frame first posts { ready }, then the host transfers three bytes and finds its own
    // buffer emptied, which gives "detached":true, and the frame answers with size 3. The host
    // installs its listener before it sets the frame's address; otherwise the "ready" could be
    // lost and the exchange would not start.
    EXPECT_EQ(reports[0], R"({"origin":"null","detached":true,"frame":{"size":3,"fromAncestor":true,"origin":"null"}})");
}

// A frame of the application's origin (srcdoc, about:blank) never reaches the shell's message handler, which
// only the top-level document's script world holds, and the page script's stack check turns away its calls
// through the parent's API whose code runs from its own document. That check is no guarantee (see shell.hpp):
// the application makes no such frames.
TEST_F(GtkShellTest, OwnOriginFramesGetNoHandlerAndTheirCallsAreTurnedAway) {
    create({window("main", "frames-inline.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // frames.js waits for three messages and sorts them, so their order of arrival does not
    // matter. "srcdoc handler" comes before "srcdoc:" because a space sorts before a colon.
    EXPECT_EQ(reports[0], R"({"seen":["blank: calls are taken from the top-level document only",)"
                          R"("srcdoc handler: undefined, parent undefined",)"
                          R"("srcdoc: calls are taken from the top-level document only"]})");
    std::lock_guard lock(mutex);
    // Shows that the two calls were turned away before they got to on_invoke, and not merely
    // answered with an error by it.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "steal"), 0);
}

TEST_F(GtkShellTest, PageScriptNeverSeesTheKeyOrTheHandler) {
    create({window("main", "hooks.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The page replaces JSON.stringify and MessagePort.postMessage and puts a toJSON getter on
    // Object.prototype, recording what passes. `keyed` lists the records that mention "key" or
    // "hello" and must be empty; "echoed":1 shows that the call still worked with the hooks in
    // place.
    EXPECT_EQ(reports[0], R"({"echoed":1,"handler":"undefined","keyed":[]})");
}

TEST_F(GtkShellTest, EveryCallIsAnsweredAndAnswersAreReadAsJson) {
    create({window("main", "refused.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The first argument is nested 200 deep and each level is written as the five characters {"d":
    // in the text. After 127 levels, 635 characters, the brace at column 636 opens level 128 and
    // is refused. The second holds half a surrogate pair, and the third is valid JSON but an
    // array. In the "proto" answer "__proto__" shows up as an own member and nothing is inherited
    // from it.
    EXPECT_EQ(reports[0], R"({"out":["invalid args for command echo: recursion limit exceeded at line 1 column 636",)"
                          R"("invalid args for command echo: The surrogate pair in string is invalid at line 1 column 10",)"
                          R"("invalid args for command echo: the arguments must be a JSON object"],)"
                          R"("own":["__proto__","a"],"prototype":true,"polluted":false})");
}

TEST_F(GtkShellTest, AnswersGoToTheDocumentThatAsked) {
    create({window("main", "first.html")});
    // Waits until the first call has arrived before leaving the page; otherwise the navigation
    // could overtake it and slow[0] would belong to the second document.
    ASSERT_TRUE(run_until([&] { return slow.size() == 1; }));
    ASSERT_TRUE(shell->window("main")->navigate("second.html"));
    ASSERT_TRUE(run_until([&] { return slow.size() == 2; }));
    // The first document's answer comes after it is gone; the second gets its own only.
    slow[0].resolve(R"("for the first")");
    // Answered after the first one on purpose: if the earlier answer could reach the new document,
    // the report would carry "for the first" or a `first` member instead.
    slow[1].resolve(R"("for the second")");
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    EXPECT_EQ(reports[0], R"({"second":"for the second"})");
}

TEST_F(GtkShellTest, ChineseJapaneseAndKoreanDrawWithRealGlyphs) {
    create({window("main", "cjk.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // For each character the page hashes the positions of the dark pixels. Five different hashes
    // mean five different glyphs, and none may equal that of U+10FFFD, a private-use character
    // drawn as the missing-glyph box. The machine needs fonts for Chinese, Japanese and Korean for
    // this to hold.
    EXPECT_EQ(reports[0], R"({"inked":true,"distinct":5,"likeMissing":0})");
}

TEST_F(GtkShellTest, GraphPagesGetWebGl2AndABlobWorker) {
    create({window("main", "graph-worker.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The worker doubles the 21 it is sent. A worker that was refused would report "error" or the
    // exception's text in place of the 42.
    EXPECT_EQ(reports[0], R"({"webgl2":true,"worker":42})");
}

TEST_F(GtkShellTest, BridgeRefusesWhatItWouldNotServeBeforeReadingABody) {
    create({window("main", "close.html")});
    // The path from scheme_url contains a token in front of the scheme name; the "no token" case
    // below leaves it out and must get nothing.
    const auto [port, path] = split_bridge_url(shell->scheme_url("nuv-other", "reader.html"));
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    // `what` names the case in a failure message. `status` has a space on both sides, so that it
    // matches a whole status code and not digits inside something longer.
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // The first two requests send headers but no body, so an answer shows that the bridge decided
    // without waiting for one. A missing token, a foreign Host and an absolute address that
    // differs in host or port all get the same 404, while the right address is served in both its
    // absolute and its plain form.
    const Case cases[] = {
        {"a body announced, not sent", "POST " + path + " HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n", " 413 "},
        {"a chunked body", "POST " + path + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", " 413 "},
        {"no token", "GET /nuv-other/reader.html HTTP/1.1\r\n" + host + "\r\n", " 404 "},
        {"another host", "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n", " 404 "},
        {"an absolute address of another host", "GET http://elsewhere.example" + path + " HTTP/1.1\r\n" + host + "\r\n", " 404 "},
        {"an absolute address of another port", fmt::format("GET http://127.0.0.1:{}{} HTTP/1.1\r\n", port + 1, path) + host + "\r\n", " 404 "},
        {"an absolute address of the bridge", fmt::format("GET http://127.0.0.1:{}{} HTTP/1.1\r\n", port, path) + host + "\r\n", " 200 "},
        {"a plain request", "GET " + path + " HTTP/1.1\r\n" + host + "\r\n", " 200 "},
    };
    for (const auto& c : cases) {
        const std::string answer = bridge_exchange(port, c.request);
        // "HTTP/1.1" is eight characters long, so finding the status at position 8 means that it
        // directly follows the protocol and is not a number from a later header.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1") && answer.find(c.status) == 8) << c.what << ": " << answer;
    }
}

TEST_F(GtkShellTest, SchemeHandlersSeeOneEncodedPathOnBothRoads) {
    create({window("main", "nuv-other://localhost/enc%2541%20b%2Fc.txt")});
    // The page's own request must be recorded before the second one is sent, so that the list
    // holds one entry from each road and their order is known.
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return !other_paths.empty();
    }));
    const auto [port, path] = split_bridge_url(shell->scheme_url("nuv-other", "enc%2541%20b%2Fc.txt"));
    // Only the arrival of an answer counts here. In the path, %25 is an encoded "%": decoding once
    // would give "%41" and decoding twice "A", so a decoding step on either road would change what
    // the handler records.
    EXPECT_NE(bridge_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"), "");
    std::lock_guard lock(mutex);
    // An encoded "/" stays encoded: it is part of a name, not a separator.
    EXPECT_EQ(other_paths, (std::vector<std::string>{"/enc%2541%20b%2Fc.txt", "/enc%2541%20b%2Fc.txt"}));
}

TEST_F(GtkShellTest, EachSchemeKeepsItsOwnOriginOnTheBridge) {
    // Added before create(), which takes the configuration with it.
    config.schemes.push_back({"nuv-media", [](SchemeRequest, SchemeResponder responder) {
                                  responder.respond(SchemeResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "secret"});
                              }});
    create({window("main", "close.html")});
    const std::string media = shell->scheme_url("nuv-media", "secret.txt");
    EXPECT_NE(ipc::origin_of(media), ipc::origin_of(shell->scheme_url("nuv-other", "x")));
    // With no characters exempted, the colon and slashes of the address are escaped as well, so
    // that it fits into the query as one value. The returned string belongs to the caller.
    gchar* escaped = g_uri_escape_string(media.c_str(), nullptr, TRUE);
    ASSERT_TRUE(shell->window("main")->navigate(shell->scheme_url("nuv-other", std::string("reader.html?other=") + escaped)));
    g_free(escaped);
    // "mine" is the page's own file, which shows that fetching works there at all. "blocked" is
    // the rejected fetch of the other scheme's file: its address has a different origin and the
    // answer carries no header that would let another origin read it. The page shown before sets
    // no title, so the wait cannot end on an old one.
    EXPECT_EQ(title_of_view(), "mine blocked");
}

TEST_F(GtkShellTest, OtherOriginTopLevelPageGetsNoKey) {
    create({window("main", "nuv-other://localhost/top.html")});
    ASSERT_NE(shell->window("main"), nullptr);
    // The page writes what it found into its title.
    EXPECT_EQ(title_of_view(), "undefined");
    shell->run_on_main_thread([&] { shell->exit(0); });
    shell->run();
    std::lock_guard lock(mutex);
    // Stronger than counting "steal": nothing at all reached on_invoke from this page.
    EXPECT_TRUE(commands.empty());
}

TEST_F(GtkShellTest, AudioElementFetchesMediaSchemeInByteRanges) {
    const std::string wav = make_wav(3);
    std::vector<std::string> ranges;
    std::vector<int> statuses;
    config.schemes.push_back({"nuv-media", [&](SchemeRequest request, SchemeResponder responder) {
                                  // The thread gets the header as a string of its own, because
                                  // `request` ends with this call and the thread may read the
                                  // range later.
                                  auto range = find_header(request.headers, "Range");
                                  ASSERT_EQ(request.path, "/clip.wav");
                                  // Answered later from another thread, as the application's blocking pool does.
                                  std::thread([&, range = range ? std::optional<std::string>(*range) : std::nullopt,
                                               responder]() mutable {
                                      // The file of 48044 bytes is larger than the 16 KiB limit,
                                      // so even a request without a range is answered with a first
                                      // piece and status 206, and the player has to ask for the
                                      // rest.
                                      SchemeResponse r = range_response(wav, range, 16 * 1024);
                                      {
                                          // Pieces may be answered by several threads at once, so
                                          // the records share the fixture's mutex. It is released
                                          // before the answer is given.
                                          std::lock_guard lock(mutex);
                                          ranges.push_back(range.value_or(""));
                                          statuses.push_back(r.status);
                                      }
                                      responder.respond(std::move(r));
                                  }).detach();
                              }});
    create({window("main", "media.html")});
    ASSERT_TRUE(run_until([&] { return report_count() == 1; }));
    // The duration comes from the header in the first piece. The position 2.5 s lies at byte 44 +
    // 2.5 * 16000 = 40044, well beyond the first 16384, so the seek succeeds only if later ranges
    // are fetched.
    EXPECT_EQ(reports[0], R"({"duration":3,"time":2.5})");
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find_if(ranges.begin(), ranges.end(), [](auto& r) { return r.starts_with("bytes="); }), ranges.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 206), statuses.end());
}

TEST_F(GtkShellTest, CloseAndExitAreHeldBackThenHonoured) {
    std::vector<std::string> log;
    int close_requests = 0;
    config.on_window_event = [&](Window& w, WindowEvent& event) {
        if (event.kind() != WindowEvent::Kind::CloseRequested) return;
        log.push_back("close-requested " + w.label());
        // Counting happens before the comparison: the first request is held back and asks for
        // another close, the second is let through. Without the count the window would refuse for
        // ever.
        if (++close_requests == 1) {
            event.prevent_close();
            // Still there: ask again, and let it go this time.
            shell->run_on_main_thread([&] { (void)shell->window("main")->close(); });
        }
    };
    int exit_requests = 0;
    config.on_exit_requested = [&](ExitRequest& request) {
        // A code is present only when exit() was asked for with one; the end of the last window
        // arrives without a code and is logged as "exit-requested".
        log.push_back(request.code() ? "exit " + std::to_string(*request.code()) : "exit-requested");
        if (++exit_requests == 1) {
            request.prevent();
            // The first request is refused and replaced by an exit with code 7, which is what
            // run() has to return.
            shell->exit(7);
        }
    };
    create({window("main", "close.html")});
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 1;
    }));
    ASSERT_TRUE(shell->window("main")->close());
    EXPECT_EQ(shell->run(), 7);
    EXPECT_EQ(shell->window("main"), nullptr);
    // Three entries in this order: the refused close, the accepted one, and the request that
    // follows when the last window is gone. There is no "exit 7", so the explicit exit does not
    // ask the handler a second time.
    EXPECT_EQ(log, (std::vector<std::string>{"close-requested main", "close-requested main", "exit-requested"}));
}

TEST_F(GtkShellTest, PageCloseButtonGoesThroughTheCloseRequest) {
    bool asked = false;
    config.on_window_event = [&](Window&, WindowEvent& event) {
        if (event.kind() != WindowEvent::Kind::CloseRequested) return;
        asked = true;
        event.prevent_close();
    };
    create({window("main", "close-button.html")});
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 1;
    }));
    // close-button.js calls close() only once its "ready" call has resolved, so the request can
    // come after the wait above has ended.
    ASSERT_TRUE(run_until([&] { return asked; }));
    ASSERT_NE(shell->window("main"), nullptr);
    // The handler prevented the close, so the window must be both known to the shell and still on
    // the screen.
    EXPECT_TRUE(*shell->window("main")->is_visible());
}

TEST_F(GtkShellTest, ScreenshotOfAWindowIsNotBlank) {
    create({window("main", "paint.html")});
    // paint.js says "ready" after the load event and two animation frames, which gives the engine
    // time to draw before the picture is taken.
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 1;
    }));
    std::optional<Result<Image>> shot;
    snapshot(*shell, *shell->window("main"), [&](Result<Image> image) { shot = std::move(image); });
    // The picture arrives through the callback from the main loop. `shot` is captured by reference
    // and has to stay alive until then.
    ASSERT_TRUE(run_until([&] { return shot.has_value(); }));
    ASSERT_TRUE(*shot) << error_to_string(shot->error());
    const Image& image = **shot;
    ASSERT_GT(image.width, 100);
    ASSERT_GT(image.height, 100);
    std::set<std::uint32_t> colours;
    // Four bytes make a pixel; the bound on i + 3 keeps the last read inside the data. Alpha is
    // left out, so that only visible colours are counted.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        colours.insert((std::uint32_t{image.rgba[i]} << 16) | (std::uint32_t{image.rgba[i + 1]} << 8) | image.rgba[i + 2]);
    }
    // White and the red of the box are two colours; the edges of the text supply more, so this
    // fails when the text is missing.
    EXPECT_GT(colours.size(), 2u);
    // The red box in the top-left corner is there.
    EXPECT_EQ(image.rgba[(10 * image.width + 10) * 4], 0xdd);
}

TEST_F(GtkShellTest, WindowOperationsFollowTheConfiguration) {
    WindowConfig hidden = window("quick", "close.html");
    hidden.visible = false;
    hidden.always_on_top = true;
    hidden.skip_taskbar = true;
    hidden.decorations = false;
    hidden.resizable = false;
    create({window("main", "close.html"), hidden});
    Window* quick = shell->window("quick");
    ASSERT_NE(quick, nullptr);
    EXPECT_FALSE(*quick->is_visible());
    ASSERT_TRUE(quick->show());
    EXPECT_TRUE(*quick->is_visible());
    ASSERT_TRUE(quick->set_position({40, 30}));
    // Moving an X window is a request that takes effect later, so the position is polled instead
    // of read once.
    ASSERT_TRUE(run_until([&] { return *quick->outer_position() == Position{40, 30}; }));
    // Without decorations there is no frame around the window, and the outer size equals the
    // configured one.
    EXPECT_EQ(*quick->outer_size(), (Size{480, 320}));
    ASSERT_TRUE(quick->hide());
    EXPECT_FALSE(*quick->is_visible());
    // A label belongs to one window at a time, and being hidden does not free it.
    EXPECT_FALSE(shell->create_window(window("quick", "close.html")));
    EXPECT_EQ(shell->window("nothing"), nullptr);
}

TEST_F(GtkShellTest, AWindowThatLoadsLaterWaitsUntilAskedAndLoadsOnce) {
    std::vector<std::string> asked;
    // A copy of the original function, taken before `config.assets` is replaced. The wrapper
    // records the path and passes the request on; it can hold the mutex meanwhile because the
    // original takes no lock.
    auto pages = config.assets;
    config.assets = [&, pages](std::string_view path) {
        std::lock_guard lock(mutex);
        asked.emplace_back(path);
        return pages(path);
    };
    WindowConfig later = window("later", "listen.html?label=later");
    later.visible = false;
    later.load_later = true;
    create({window("main", "paint.html"), later});
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 1;
    }));
    // The other window's page has loaded: the waiting one still waits.
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
    {
        std::lock_guard lock(mutex);
        // Counted by asset request, which comes earlier than "ready" and so also catches a load
        // that has begun but not finished.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "/listen.html"), 0);
    }
    ASSERT_TRUE(shell->window("later")->load_page());
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 2;
    }));
    // Asked again and shown: the page that loaded stays, nothing loads twice.
    ASSERT_TRUE(shell->window("later")->load_page());
    ASSERT_TRUE(shell->window("later")->show());
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
    std::lock_guard lock(mutex);
    // The second load_page() and show() must both leave the loaded page alone; a reload would
    // raise this count and add another "ready".
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/listen.html"), 1);
    EXPECT_EQ(ready.size(), 2u);
}

TEST_F(GtkShellTest, AWindowThatLoadsLaterLoadsWhenShown) {
    WindowConfig later = window("later", "listen.html?label=later");
    later.visible = false;
    later.load_later = true;
    // This is the only window, so the "ready" awaited below can come from no other page.
    create({later});
    // No other window loads a page, so nothing brings this one's but showing it.
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ready.empty());
    }
    // Showing takes the place of load_page() here: no explicit load is asked for.
    ASSERT_TRUE(shell->window("later")->show());
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mutex);
        return ready.size() == 1;
    }));
}

TEST_F(GtkShellTest, ClipboardKeepsText) {
    create({window("main", "close.html")});
    ASSERT_TRUE(shell->clipboard().write_text("分享码 ABC123"));
    auto text = shell->clipboard().read_text();
    ASSERT_TRUE(text);
    // There are two levels to the result: the outer one fails when reading fails, the inner one is
    // empty when the clipboard has no text. The string mixes Chinese and ASCII to show that UTF-8
    // survives the round trip.
    EXPECT_EQ(*text, std::optional<std::string>("分享码 ABC123"));
}

TEST_F(GtkShellTest, TrayWithoutHostIsNotFatal) {
    create({window("main", "close.html")});
    // Two by two pixels of four bytes each make the 16 bytes of the buffer; the sizes have to
    // agree.
    Image icon{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 0x80)};
    auto tray = shell->create_tray(TrayConfig{.id = "main", .icon = icon, .tooltip = "NUV Davo",
                                              .menu = {{"a", "A", true}}, .on_menu = {}, .on_icon = {}});
    ASSERT_TRUE(tray) << error_to_string(tray.error());
    // The lookup by id returns the same tray that create_tray returned, so later calls can go
    // through either.
    EXPECT_EQ(shell->tray("main"), *tray);
    EXPECT_TRUE((*tray)->set_menu({{"x", "X", true}, {"y", "Y", false}}));
    EXPECT_TRUE((*tray)->set_tooltip("NUV Davo 2"));
    // An image without pixels is refused, and so is a second tray with an id in use below, where
    // the icon is valid and the id alone can be the cause.
    EXPECT_FALSE((*tray)->set_icon(Image{}));
    EXPECT_FALSE(shell->create_tray(TrayConfig{.id = "main", .icon = icon, .tooltip = {}, .menu = {}, .on_menu = {}, .on_icon = {}}));
}

TEST_F(GtkShellTest, MessageBoxAnswersTheButtonPressed) {
    create({window("main", "close.html")});
    std::optional<bool> answer;
    // The call returns without waiting for the user; the answer comes through the callback once
    // the loop has run.
    shell->dialogs().message(MessageOptions{.title = "标题", .message = "内容", .kind = MessageKind::Warning,
                                            .ok_label = "选择", .cancel_label = "退出", .parent_label = {}},
                             [&](bool accepted) { answer = accepted; });
    GtkWidget* box = nullptr;
    ASSERT_TRUE(run_until([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it != nullptr; it = it->next) {
            // The dialog is looked up among GTK's toplevels because the shell's interface does not
            // hand it out.
            if (GTK_IS_MESSAGE_DIALOG(it->data)) box = GTK_WIDGET(it->data);
        }
        g_list_free(toplevels);
        return box != nullptr;
    }));
    // Stands in for a click on the button with the ok label, which has to arrive at the callback
    // as true.
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
}

TEST_F(GtkShellTest, GlobalShortcutRegistersOnce) {
    create({window("main", "close.html")});
    auto shortcut = shell->parse_shortcut("Ctrl+Alt+Shift+F12");
    ASSERT_TRUE(shortcut);
    ASSERT_TRUE(shell->shortcuts().register_shortcut(*shortcut));
    EXPECT_TRUE(shell->shortcuts().is_registered(*shortcut));
    // From another thread the call is carried out on the main thread.
    std::optional<Result<void>> from_worker;
    std::thread worker([&] { from_worker = shell->shortcuts().unregister_shortcut(*shortcut); });
    // The worker's call waits for the main thread, so the loop has to turn before the join.
    // Joining first would leave both threads waiting for each other.
    ASSERT_TRUE(run_until([&] { return from_worker.has_value(); }));
    worker.join();
    EXPECT_TRUE(*from_worker);
    // Checked on the main thread after the worker is done, to see that the call from the other
    // thread really released the shortcut.
    EXPECT_FALSE(shell->shortcuts().is_registered(*shortcut));
}

}  // namespace
}  // namespace nuv::shell::gtk

namespace nuv::shell::gtk {
namespace {

// Finds the toolkit's file chooser behind a native dialog (without a portal GTK shows its own).
GtkFileChooser* find_chooser() {
    // Returns null while no chooser is on the screen, so callers poll it through run_until. The
    // pointer is borrowed from GTK and must not be freed.
    GtkFileChooser* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        // Hidden choosers are passed over, which keeps a dialog that is no longer shown from being
        // taken for the new one.
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_FILE_CHOOSER(it->data);
    }
    g_list_free(toplevels);
    return found;
}

TEST_F(GtkShellTest, CancelledFolderDialogAnswersNoPath) {
    create({window("main", "close.html")});
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // X characters.
    char pattern[] = "/tmp/nuv-dialog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::optional<Result<std::vector<std::string>>> chosen;
    GtkFileChooser* chooser = nullptr;
    shell->dialogs().pick_folders(FileDialogOptions{.title = "文件夹", .default_path = dir, .filters = {}, .multiple = false, .parent_label = {}},
                                  [&](Result<std::vector<std::string>> paths) { chosen = std::move(paths); });
    // The assignment inside the condition keeps the chooser that ended the wait, so it need not be
    // searched for again.
    ASSERT_TRUE(run_until([&] { return (chooser = find_chooser()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "文件夹");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_until([&] { return chosen.has_value(); }));
    ASSERT_TRUE(*chosen);
    // Cancelling counts as a successful answer with no paths, so callers have to tell it from a
    // failure by the empty list.
    EXPECT_TRUE((*chosen)->empty());
    std::filesystem::remove_all(dir);
}

TEST_F(GtkShellTest, FolderDialogWithoutDefaultPathStartsInHomeFolder) {
    // Not on the list of recent files, where a typed folder path cannot be chosen.
    create({window("main", "close.html")});
    std::optional<Result<std::vector<std::string>>> chosen;
    GtkFileChooser* chooser = nullptr;
    shell->dialogs().pick_folders(FileDialogOptions{.title = "文件夹", .default_path = std::nullopt, .filters = {}, .multiple = false, .parent_label = {}},
                                  [&](Result<std::vector<std::string>> paths) { chosen = std::move(paths); });
    ASSERT_TRUE(run_until([&] { return (chooser = find_chooser()) != nullptr; }));
    gchar* folder = nullptr;
    // GTK may report no folder until the chooser has settled on one, so the value is polled. Null
    // results need no freeing, and the string that ends the wait is released below.
    run_until([&] { return (folder = gtk_file_chooser_get_current_folder(chooser)) != nullptr; });
    ASSERT_NE(folder, nullptr);
    // Compared as paths, so that the folder is judged by its parts and not by repeated slashes.
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::path(g_get_home_dir()));
    g_free(folder);
    // Closes the dialog and waits for its callback, which writes to a local variable of this test
    // and must not run after the test has returned.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_until([&] { return chosen.has_value(); }));
}

}  // namespace
}  // namespace nuv::shell::gtk
