#include "platform/shell/ipc.hpp"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <limits>

namespace nuv::shell::ipc {

std::string page_script(std::string_view invoke_key, std::string_view transport_js) {
    std::string script(page_script_core());
    script += "(";
    script += json_quote(invoke_key);
    script += ",\n";
    script += transport_js;
    script += ");\n";
    return script;
}

// --- acceptance ---------------------------------------------------------------------------------------------

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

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

bool keys_equal(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool accept_caller(std::string_view page_url, bool top_level, std::string_view presented_key,
                   std::string_view invoke_key, std::string_view app_origin) {
    if (!top_level || invoke_key.empty()) return false;
    if (origin_of(page_url) != lower(app_origin)) return false;
    return keys_equal(presented_key, invoke_key);
}

// --- messages -------------------------------------------------------------------------------------------------

bool is_json(std::string_view text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::MemoryStream stream(text.data(), text.size());
    auto result = reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (result.IsError()) return false;
    // Nothing but white space may follow the value.
    for (std::size_t i = stream.Tell(); i < text.size(); ++i) {
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04x}", c);
                } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

Result<PageMessage> parse_page_message(std::string_view text) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (doc.HasParseError()) {
        return fail(fmt::format("page message is not JSON: {}", rapidjson::GetParseError_En(doc.GetParseError())));
    }
    if (!doc.IsObject()) return fail("page message is not an object");
    PageMessage message;
    auto key = doc.FindMember("key");
    if (key == doc.MemberEnd() || !key->value.IsString()) return fail("page message has no key");
    message.key.assign(key->value.GetString(), key->value.GetStringLength());
    auto id = doc.FindMember("id");
    if (id == doc.MemberEnd() || !id->value.IsUint64()) return fail("page message has no call id");
    message.id = id->value.GetUint64();
    auto cmd = doc.FindMember("cmd");
    if (cmd == doc.MemberEnd() || !cmd->value.IsString()) return fail("page message has no command");
    message.command.assign(cmd->value.GetString(), cmd->value.GetStringLength());
    auto args = doc.FindMember("args");
    if (args == doc.MemberEnd() || args->value.IsNull()) {
        message.args = "{}";
    } else if (args->value.IsString()) {
        message.args.assign(args->value.GetString(), args->value.GetStringLength());
        if (!is_json(message.args)) return fail("page message arguments are not JSON");
    } else {
        return fail("page message arguments are not JSON text");
    }
    return message;
}

std::string answer_message(std::uint64_t id, bool ok, std::string_view value_or_error) {
    if (ok) return fmt::format(R"({{"t":"answer","id":{},"ok":true,"value":{}}})", id, value_or_error);
    return fmt::format(R"({{"t":"answer","id":{},"ok":false,"error":{}}})", id, json_quote(value_or_error));
}

std::string event_message(std::string_view event, std::string_view payload) {
    return fmt::format(R"({{"t":"event","event":{},"payload":{}}})", json_quote(event), payload);
}

std::string channel_message(std::uint64_t channel, std::uint64_t index, std::string_view message) {
    return fmt::format(R"({{"t":"channel","id":{},"index":{},"message":{}}})", channel, index, message);
}

// --- the shell's own operations --------------------------------------------------------------------------------

namespace {

std::string string_member(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

bool bool_member(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

void answer_void(Responder& responder, const Result<void>& result) {
    if (result) {
        responder.resolve("null");
    } else {
        responder.reject(error_to_string(result.error()));
    }
}

void open_dialog(Shell& shell, Invocation& invocation) {
    rapidjson::Document doc;
    doc.Parse(invocation.args.data(), invocation.args.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        invocation.responder.reject("invalid args for command plugin:dialog|open");
        return;
    }
    FileDialogOptions options;
    bool directory = false;
    auto it = doc.FindMember("options");
    if (it != doc.MemberEnd() && it->value.IsObject()) {
        const auto& o = it->value;
        options.title = string_member(o, "title");
        if (auto path = string_member(o, "defaultPath"); !path.empty()) options.default_path = path;
        options.multiple = bool_member(o, "multiple");
        directory = bool_member(o, "directory");
        auto filters = o.FindMember("filters");
        if (filters != o.MemberEnd() && filters->value.IsArray()) {
            for (const auto& f : filters->value.GetArray()) {
                if (!f.IsObject()) continue;
                FileFilter filter{.name = string_member(f, "name"), .extensions = {}};
                auto extensions = f.FindMember("extensions");
                if (extensions != f.MemberEnd() && extensions->value.IsArray()) {
                    for (const auto& e : extensions->value.GetArray()) {
                        if (e.IsString()) filter.extensions.emplace_back(e.GetString(), e.GetStringLength());
                    }
                }
                options.filters.push_back(std::move(filter));
            }
        }
    }
    options.parent_label = invocation.window_label;
    bool multiple = options.multiple;
    auto done = [responder = invocation.responder, multiple](Result<std::vector<std::string>> chosen) mutable {
        if (!chosen) {
            responder.reject(error_to_string(chosen.error()));
        } else if (chosen->empty()) {
            responder.resolve("null");
        } else if (!multiple) {
            responder.resolve(json_quote(chosen->front()));
        } else {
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

bool handle_shell_operation(Shell& shell, Invocation& invocation) {
    const std::string& name = invocation.command;
    if (!name.starts_with("plugin:")) return false;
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
        answer_void(invocation.responder, window->toggle_maximize());
    }
    return true;
}

// --- Router ---------------------------------------------------------------------------------------------------

Router::Router(Shell& shell, std::string invoke_key, InvokeHandler on_invoke)
    : shell_(shell), invoke_key_(std::move(invoke_key)), on_invoke_(std::move(on_invoke)) {}

bool Router::handle(std::string_view text, const Caller& caller, PageSend send) {
    auto message = parse_page_message(text);
    if (!message) return false;
    if (!accept_caller(caller.page_url, caller.top_level, message->key, invoke_key_, shell_.app_origin())) return false;

    const std::uint64_t id = message->id;
    Invocation invocation;
    invocation.command = message->command;
    invocation.window_label = caller.window_label;
    invocation.args = std::move(message->args);
    invocation.responder = Responder(message->command, [send, id](bool ok, std::string text) {
        send(answer_message(id, ok, text));
    });
    invocation.channel_sender = [send](std::uint64_t channel, std::uint64_t index, std::string json) {
        send(channel_message(channel, index, json));
    };

    Responder keep = invocation.responder;
    if (handle_shell_operation(shell_, invocation)) return true;
    bool handled = on_invoke_ && on_invoke_(std::move(invocation));
    if (!handled) keep.reject(fmt::format("Command {} not found", message->command));
    return true;
}

}  // namespace nuv::shell::ipc
