/*
 * Carries calls from a page to the shell and the answers back, all as JSON text. Router parses a
 * message, checks the calling window and origin, offers the call to the shell's own "plugin:"
 * operations and then to the application's handler. Replies travel through a Responder wrapped
 * around the page's send function, so they may come after routing has returned. The helpers for
 * origins, keys and content policies hold no state; Router uses the origin check but does not look
 * at the key.
 */
#include "platform/shell/ipc.hpp"

#include "core/encoding.hpp"
#include "protocol/json/args.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace nuv::shell::ipc {

// The transport is placed in parentheses straight after the core, so the core's text has to end in
// something callable, without a semicolon, and transport_js has to be an expression and not a
// statement.
std::string page_script(std::string_view transport_js) {
    std::string script(page_script_core());
    script += "(";
    script += transport_js;
    script += ");\n";
    return script;
}

// --- acceptance ---------------------------------------------------------------------------------------------

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string policy_with_scheme_origins(std::string_view policy,
                                       const std::vector<std::pair<std::string, std::string>>& scheme_origins) {
    std::string out;
    std::size_t start = 0;
    // The comparison includes the end, so a policy that ends in ';' yields one last empty
    // directive and keeps its semicolon.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string directive(policy.substr(start, end - start));
        // These views point into directive, which must not change while they are in use; additions
        // are therefore gathered in a separate string.
        std::vector<std::string_view> sources;
        for (std::size_t at = 0; at < directive.size();) {
            const std::size_t space = std::min(directive.find(' ', at), directive.size());
            if (space > at) sources.emplace_back(std::string_view(directive).substr(at, space - at));
            at = space + 1;
        }
        std::string added;
        // Entry 0 is the directive's name, so the sources start at 1; an empty directive skips the
        // loop.
        for (std::size_t i = 1; i < sources.size(); ++i) {
            for (const auto& [scheme, origin] : scheme_origins) {
                // The colon is part of the comparison: "app:" names the scheme, "app" would be a
                // host. The search in added keeps a scheme that is named twice from bringing its
                // origin twice.
                if (sources[i] == scheme + ":" && std::find(sources.begin(), sources.end(), origin) == sources.end() &&
                    added.find(" " + origin) == std::string::npos) {
                    added += " " + origin;
                }
            }
        }
        if (start > 0) out += ';';
        out += directive;
        out += added;
        start = end + 1;
    }
    return out;
}

std::string origin_of(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return {};
    }
    std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The host follows the last '@', so everything up to it is dropped as user information.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty()) return {};
    std::string origin = lower(scheme) + "://" + lower(authority);
    auto strip_port = [&](std::string_view s, std::string_view port) {
        std::string prefix = std::string(s) + "://";
        if (origin.starts_with(prefix) && origin.ends_with(port)) origin.resize(origin.size() - port.size());
    };
    strip_port("http", ":80");
    strip_port("https", ":443");
    return origin;
}

// Looks at every byte of the shorter text instead of stopping at the first difference, so the time
// taken does not tell how much of a key matched. Differing lengths set a bit at the start that the
// later ORs cannot clear.
bool keys_equal(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool accept_caller(std::string_view page_url, bool top_level, std::string_view presented_key,
                   std::string_view invoke_key, std::string_view app_origin) {
    // Two empty keys compare equal, so an unset invoke key has to be refused before the
    // comparison.
    if (!top_level || invoke_key.empty()) return false;
    // app_origin is only lower-cased, not normalized, so it must come without a path or default
    // port to match.
    if (origin_of(page_url) != lower(app_origin)) return false;
    return keys_equal(presented_key, invoke_key);
}

// --- messages -------------------------------------------------------------------------------------------------

namespace {

// Text that a page sent: a repeated key holds its last occurrence, as in the interface's command arguments.
constexpr json::ParseOptions PAGE_TEXT{json::Duplicates::LastWins, false};

// The page message as it travels; "args" may be left out or null. A "key" member, which older page scripts
// sent, is ignored: the transports check the key before the message is read.
struct WireMessage {
    std::uint64_t id = 0;
    std::string cmd;
    // A JSON text inside a JSON string, as in "args":"{\"a\":1}", which is why it gets a parse of
    // its own.
    std::optional<std::string> args;
};

constexpr auto json_describe(const WireMessage*) {
    using M = WireMessage;
    return json::record<M>("PageMessage",
                           json::field("id", &M::id),
                           json::field("cmd", &M::cmd),
                           json::field("args", &M::args))
        .no_array_form();
}

}  // namespace

bool is_json(std::string_view text) {
    return json::is_well_formed(text);
}

// Works in up to three passes: bytes that are not UTF-8 are replaced, the text is quoted, then two
// line separators are escaped in the quoted result.
std::string json_quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    if (json::first_invalid_utf8(text) == text.size()) {
        json::write_string(quoted, text);
    } else {
        // JSON carries only UTF-8 (a file name from disk need not be): each byte that is no part of it is
        // given as U+FFFD.
        std::string repaired;
        // For the bytes a, FF, b the first round copies "a", adds the replacement character and
        // drops two bytes; the second copies "b" and stops.
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t good = json::first_invalid_utf8(rest);
            repaired.append(rest.substr(0, good));
            if (good == rest.size()) break;
            repaired += "\xef\xbf\xbd";
            rest.remove_prefix(good + 1);
        }
        json::write_string(quoted, repaired);
    }
    // JSON lets U+2028 and U+2029 stand unescaped in a string, older JavaScript does not, and the quoted text
    // may be embedded in a script: both are escaped as well.
    std::string out;
    std::size_t copied = 0;
    // Both separators start with the bytes E2 80 and differ in the third, A8 or A9. Other
    // characters with the same start, such as the dash E2 80 94, are passed over.
    for (std::size_t at = quoted.find("\xe2\x80"); at != std::string::npos; at = quoted.find("\xe2\x80", at + 1)) {
        if (at + 2 >= quoted.size() || (quoted[at + 2] != '\xa8' && quoted[at + 2] != '\xa9')) continue;
        out.append(quoted, copied, at - copied);
        out += quoted[at + 2] == '\xa8' ? "\\u2028" : "\\u2029";
        copied = at + 3;
    }
    // After a replacement copied is at least 3, so zero means that nothing was escaped.
    if (copied == 0) return quoted;
    out.append(quoted, copied);
    return out;
}

namespace {

// The code unit of the escape "\uXXXX" at `at` (which points at the backslash), or -1.
long escaped_unit(std::string_view text, std::size_t at) {
    // The length test comes first because callers may ask about a position past the end of the
    // text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

}  // namespace

// Gives nothing when no escape had to be replaced, which tells the caller that a second parse
// would be pointless. Surrogates in proper pairs are kept.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
    std::string out;
    bool in_string = false;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const long unit = escaped_unit(text, i);
            if (unit < 0xD800 || unit > 0xDFFF) {
                ++i;  // the escaped character, whatever it is
                continue;
            }
            // Only a high surrogate, D800 to DBFF, can open a pair; a low one met first is lone.
            const long next = unit <= 0xDBFF ? escaped_unit(text, i + 6) : -1;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 11;  // a whole pair
                continue;
            }
            out.append(text, copied, i - copied);
            out += "\\ufffd";
            copied = i + 6;
            changed = true;
            i += 5;
        }
    }
    if (!changed) return std::nullopt;
    out.append(text, copied);
    return out;
}

// Fails only when the message itself cannot be read. Bad arguments are recorded in args_error
// instead, because the id is known by then and the call can still be answered. Arguments left out
// or null become "{}".
Result<PageMessage> parse_page_message(std::string_view text) {
    auto value = json::parse(text, PAGE_TEXT);
    // JavaScript strings may hold lone surrogates, which JSON.stringify writes as escapes that strict JSON
    // refuses. In the message itself (its command name) they stand for U+FFFD, so that the call is answered.
    if (!value) {
        if (auto repaired = replace_lone_surrogate_escapes(text)) value = json::parse(*repaired, PAGE_TEXT);
    }
    if (!value) return fail(Error("page message is not JSON", Error(value.error().to_string())));
    auto wire = json::read_value<WireMessage>(std::move(*value));
    if (!wire) return fail(Error("page message is malformed", Error(wire.error().to_string())));
    PageMessage message{.id = wire->id, .command = std::move(wire->cmd), .args = "{}", .args_error = std::nullopt};
    if (wire->args) {
        // This parse is a check; what is passed on is the page's own argument text, which later
        // readers parse again.
        auto args = json::parse(*wire->args, PAGE_TEXT);
        if (!args) {
            message.args_error = fmt::format("invalid args for command {}: {}", message.command, args.error().to_string());
        } else if (!args->is_object()) {
            message.args_error = fmt::format("invalid args for command {}: the arguments must be a JSON object", message.command);
        } else {
            message.args = std::move(*wire->args);
        }
    }
    return message;
}

// A value goes in verbatim and must already be JSON, while an error is plain text and is quoted
// here. Id 7 failing with "no" gives {"t":"answer","id":7,"ok":false,"error":"no"}.
std::string answer_message(std::uint64_t id, bool ok, std::string_view value_or_error) {
    if (ok) return fmt::format(R"({{"t":"answer","id":{},"ok":true,"value":{}}})", id, value_or_error);
    return fmt::format(R"({{"t":"answer","id":{},"ok":false,"error":{}}})", id, json_quote(value_or_error));
}

// The event name is quoted here, but the payload is embedded as it is and must be valid JSON.
std::string event_message(std::string_view event, std::string_view payload) {
    return fmt::format(R"({{"t":"event","event":{},"payload":{}}})", json_quote(event), payload);
}

// The message must be JSON already; plain text would break the whole envelope.
std::string channel_message(std::uint64_t channel, std::uint64_t index, std::string_view message) {
    return fmt::format(R"({{"t":"channel","id":{},"index":{},"message":{}}})", channel, index, message);
}

// --- the shell's own operations --------------------------------------------------------------------------------

namespace {

void answer_void(Responder& responder, const Result<void>& result) {
    if (result) {
        responder.resolve("null");
    } else {
        responder.reject(error_to_string(result.error()));
    }
}

// The options of "plugin:dialog|open". Members that are left out take their defaults; an empty default path
// counts as none.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    bool directory = false;
    bool multiple = false;
    std::vector<DialogFilter> filters;
};

constexpr auto json_describe(const DialogFilter*) {
    using F = DialogFilter;
    return json::record<F>("DialogFilter",
                           json::field("name", &F::name).or_default(),
                           json::field("extensions", &F::extensions).or_default())
        .no_array_form();
}

constexpr auto json_describe(const OpenDialogOptions*) {
    using O = OpenDialogOptions;
    return json::record<O>("OpenDialogOptions",
                           json::field("title", &O::title),
                           json::field("defaultPath", &O::default_path),
                           json::field("directory", &O::directory).or_default(),
                           json::field("multiple", &O::multiple).or_default(),
                           json::field("filters", &O::filters).or_default())
        .no_array_form();
}

// Reads the options, then starts a dialog whose callback sends the answer. The page gets null for
// an empty choice, a string for a single choice and an array when multiple was asked for.
void open_dialog(Shell& shell, Invocation& invocation) {
    auto args = json::parse(invocation.args, PAGE_TEXT);
    if (!args || !args->is_object()) {
        invocation.responder.reject("invalid args for command plugin:dialog|open");
        return;
    }
    json::CommandArgs command_args(invocation.command, std::move(*args));
    // Malformed options are an error, while absent ones give an empty optional and so the defaults
    // below.
    auto given = command_args.get_optional<OpenDialogOptions>("options");
    if (!given) {
        invocation.responder.reject(error_to_string(given.error()));
        return;
    }
    OpenDialogOptions read = std::move(*given).value_or(OpenDialogOptions{});
    FileDialogOptions options;
    options.title = std::move(read.title).value_or("");
    if (read.default_path && !read.default_path->empty()) options.default_path = std::move(read.default_path);
    options.multiple = read.multiple;
    for (DialogFilter& filter : read.filters) {
        options.filters.push_back(FileFilter{.name = std::move(filter.name), .extensions = std::move(filter.extensions)});
    }
    const bool directory = read.directory;
    options.parent_label = invocation.window_label;
    bool multiple = options.multiple;
    // The callback owns copies of the responder and the flag, since it may run after the
    // invocation, a local of the router, is gone.
    auto done = [responder = invocation.responder, multiple](Result<std::vector<std::string>> chosen) mutable {
        if (!chosen) {
            responder.reject(error_to_string(chosen.error()));
        } else if (chosen->empty()) {
            responder.resolve("null");
        } else if (!multiple) {
            responder.resolve(json_quote(chosen->front()));
        } else {
            // Multiple choice gives an array even for one path: a alone becomes ["a"], a and b
            // become ["a","b"].
            std::string list = "[";
            for (std::size_t i = 0; i < chosen->size(); ++i) {
                if (i) list += ',';
                list += json_quote((*chosen)[i]);
            }
            responder.resolve(list + "]");
        }
    };
    if (directory) {
        shell.dialogs().pick_folders(std::move(options), std::move(done));
    } else {
        shell.dialogs().open_files(std::move(options), std::move(done));
    }
}

}  // namespace

// True means that the call was taken and its answer is sent or will follow from a dialog; false
// means that nothing was done and the caller may pass it on. Unknown "plugin:" names are rejected
// here, so they do not reach the application's handler.
bool handle_shell_operation(Shell& shell, Invocation& invocation, const OperationPolicy& permits) {
    const std::string& name = invocation.command;
    if (!name.starts_with("plugin:")) return false;
    // Without a policy function this check is skipped, and just the names handled below get
    // through.
    if (permits && !permits(name, invocation.window_label)) {
        invocation.responder.reject(fmt::format("Command {} not allowed by ACL", name));
        return true;
    }
    if (name == "plugin:dialog|open") {
        open_dialog(shell, invocation);
        return true;
    }
    static constexpr std::string_view WINDOW_OPS[] = {"plugin:window|start_dragging", "plugin:window|minimize",
                                                       "plugin:window|toggle_maximize",
                                                       "plugin:window|internal_toggle_maximize", "plugin:window|close"};
    bool window_op = false;
    for (auto op : WINDOW_OPS) window_op = window_op || name == op;
    if (!window_op) {
        invocation.responder.reject(fmt::format("Command {} not allowed by ACL", name));
        return true;
    }
    Window* window = shell.window(invocation.window_label);
    if (window == nullptr) {
        invocation.responder.reject(fmt::format("window {} not found", invocation.window_label));
        return true;
    }
    // Answer before closing: the window and its page may be gone afterwards.
    if (name == "plugin:window|close") {
        invocation.responder.resolve("null");
        (void)window->close();
    } else if (name == "plugin:window|start_dragging") {
        answer_void(invocation.responder, window->start_dragging());
    } else if (name == "plugin:window|minimize") {
        answer_void(invocation.responder, window->minimize());
    } else {
        // Both maximize names end up here. A name added to WINDOW_OPS without a branch of its own
        // would toggle maximize as well.
        answer_void(invocation.responder, window->toggle_maximize());
    }
    return true;
}

// --- Router ---------------------------------------------------------------------------------------------------

Router::Router(Shell& shell, InvokeHandler on_invoke, OperationPolicy permits)
    : shell_(shell), on_invoke_(std::move(on_invoke)), permits_(std::move(permits)) {}

bool Router::handle(std::string_view text, const Caller& caller, PageSend send) {
    return route(parse_page_message(text), caller, std::move(send));
}

// False means that no answer was sent, because the message was unreadable or the caller was
// refused. A rejected command still returns true, as the page has its answer.
bool Router::route(Result<PageMessage> message, const Caller& caller, PageSend send) {
    if (!message) return false;
    if (!caller.top_level || origin_of(caller.page_url) != lower(shell_.app_origin())) return false;

    const std::uint64_t id = message->id;
    // Comes after the caller check, so a refused page does not learn what was wrong with its
    // arguments.
    if (message->args_error) {
        send(answer_message(id, false, *message->args_error));
        return true;
    }
    Invocation invocation;
    // Copied, not moved: the command name is needed again for the responder and for the "not
    // found" text.
    invocation.command = message->command;
    invocation.window_label = caller.window_label;
    invocation.args = std::move(message->args);
    // The callback holds its own copy of send and the id, so it can answer after this function has
    // returned.
    invocation.responder = Responder(message->command, [send, id](bool ok, std::string text) {
        send(answer_message(id, ok, text));
    });
    invocation.channel_sender = [send](std::uint64_t channel, std::uint64_t index, std::string json) {
        send(channel_message(channel, index, json));
    };

    // The invocation is moved into the handler below, so this copy is what remains to reject with.
    // A handler that returns false leaves the answer to this function.
    Responder keep = invocation.responder;
    if (handle_shell_operation(shell_, invocation, permits_)) return true;
    bool handled = on_invoke_ && on_invoke_(std::move(invocation));
    if (!handled) keep.reject(fmt::format("Command {} not found", message->command));
    return true;
}

}  // namespace nuv::shell::ipc
