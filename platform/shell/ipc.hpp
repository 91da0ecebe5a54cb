#pragma once
// The part of the IPC that both shell implementations share: the injected page script, the messages between
// page and native side, the acceptance check (invoke key, origin, top-level document) and the routing of an
// accepted invocation to the shell's own operations or to the application.
//
// Page -> native, one message per invocation (JSON text), handed over by a transport that has checked the
// caller's invoke key first (the key never enters the message, so page script never sees it there):
//   {"id": <call id>, "cmd": <command name>, "args": <JSON text of the arguments object>}
// Native -> page (JSON, handed to the page script's receive function):
//   {"t": "answer", "id": <call id>, "ok": true, "value": <JSON value>}
//   {"t": "answer", "id": <call id>, "ok": false, "error": <text>}
//   {"t": "event", "event": <name>, "payload": <JSON value>}
//   {"t": "channel", "id": <channel id>, "index": <0, 1, ...>, "message": <JSON value>}

#include "platform/shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::shell::ipc {

// The injected script: `transport_js` is a JavaScript expression for an object with
//   send(text)               hands one page message to the native side,
//   start(receive)           arranges for receive(message object) to be called for each native message,
//   schemeUrl(scheme, path)  the URL of `path` on a custom scheme.
// Native messages reach receive() as JSON text, which the script reads with JSON.parse. The result defines
// window.__NUV__ (invoke, listen, Channel, schemeUrl, window, dialog) once per document.
std::string page_script(std::string_view transport_js);

// The script's core alone, and the WebKit transport: an expression for a function that takes the base URL of
// each custom scheme ({"nuv-media": "http://127.0.0.1:<port>/<token>/nuv-media/"}) and gives the transport; as
// embedded at build time.
// `webkit_bridge` is the transport's other half, run in the shell's own script world: an expression for a
// function of the window's invoke key (see gtk_shell.cpp).
std::string_view page_script_core();
std::string_view webkit_transport();
std::string_view webkit_bridge();

// --- acceptance ---------------------------------------------------------------------------------------------

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host; "" when the URL has no authority.
std::string origin_of(std::string_view url);
// A page's content security policy with the loopback origins at which the shell serves its custom schemes:
// wherever a directive names a scheme ("nuv-reader:"), the origin given for it is added beside it. Every other
// source and the directives' order are kept.
std::string policy_with_scheme_origins(std::string_view policy,
                                       const std::vector<std::pair<std::string, std::string>>& scheme_origins);
// Comparison that takes the same time whatever the position of the first difference.
bool keys_equal(std::string_view a, std::string_view b);
// True when the message may be acted on: it comes from a top-level document whose URL is of `app_origin`
// and it presents `invoke_key`.
bool accept_caller(std::string_view page_url, bool top_level, std::string_view presented_key,
                   std::string_view invoke_key, std::string_view app_origin);

// --- messages -------------------------------------------------------------------------------------------------

struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    std::string args;  // JSON text of an object; "{}" when absent
    // Set when the arguments are not a JSON object the strict reader takes: the call is answered with it.
    std::optional<std::string> args_error;
};
// Fails only when the text is not a call at all (no id to answer); any thread. Escapes of lone surrogates
// in the message (JSON.stringify writes them for a command name that holds one) read as U+FFFD, so that such
// a call is answered like any unknown command; in the arguments they are refused with the reader's reason.
Result<PageMessage> parse_page_message(std::string_view text);
// `text` with every JSON escape of a lone surrogate inside its strings written as "\ufffd"; nothing when it
// holds none.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

bool is_json(std::string_view text);
// `text` as a JSON string literal (quotes included), with U+2028 and U+2029 escaped as well.
std::string json_quote(std::string_view text);

std::string answer_message(std::uint64_t id, bool ok, std::string_view value_or_error);
std::string event_message(std::string_view event, std::string_view payload);
std::string channel_message(std::uint64_t channel, std::uint64_t index, std::string_view message);

// --- routing --------------------------------------------------------------------------------------------------

struct Caller {
    std::string window_label;
    std::string page_url;  // URL of the calling document
    bool top_level = true;
};

// Delivers one native message (JSON text) to the page of the calling window. Any thread; the implementation
// marshals as it needs.
using PageSend = std::function<void(std::string message)>;

// The shell's own operations that a page may call, all named "plugin:...":
//   plugin:window|start_dragging, plugin:window|minimize, plugin:window|toggle_maximize,
//   plugin:window|internal_toggle_maximize, plugin:window|close   (on the calling window)
//   plugin:dialog|open  {options: {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]}}
//                       answers null, a path, or a list of paths when `multiple`; a member of the wrong
//                       type is refused as the interface's commands refuse their arguments ("invalid args …")
// Every other "plugin:" name is refused with "Command {} not allowed by ACL".
// Returns true when `invocation` was such an operation (and is answered or will be).
// `permits`, when set, is asked first (see ShellConfig::permits_operation).
using OperationPolicy = std::function<bool(std::string_view operation, std::string_view window_label)>;
bool handle_shell_operation(Shell& shell, Invocation& invocation, const OperationPolicy& permits = {});

class Router {
public:
    Router(Shell& shell, InvokeHandler on_invoke, OperationPolicy permits = {});

    // Main thread. Acts on one page message whose invoke key the transport has checked: refuses it silently
    // (returns false) when the caller is not a top-level document of the application's origin or the text is
    // no call; otherwise answers it through `send` (now or later), exactly once: a call whose arguments are
    // refused is rejected with the reason.
    bool handle(std::string_view text, const Caller& caller, PageSend send);
    // The same for a message parsed already (parse_page_message, on any thread).
    bool route(Result<PageMessage> message, const Caller& caller, PageSend send);

private:
    Shell& shell_;
    InvokeHandler on_invoke_;
    OperationPolicy permits_;
};

}  // namespace nuv::shell::ipc
