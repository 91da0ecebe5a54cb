/*
 * Holds one access code and one flag in memory, mirrored in a small JSON file, and answers the API
 * actions that read or change them. open() loads the file or fills in what it lacks; after that
 * the file is only written. required(), accepts() and apply() share one mutex, so a request
 * checked during a rotation waits for its outcome. store() takes no lock itself: apply() calls it
 * with the mutex held, open() before anyone else has the object.
 */
#include "standin/web_access.hpp"

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "standin/files.hpp"

#include <fmt/format.h>
#include <sodium.h>


namespace nuv::standin {

namespace aa = protocol::api_action;

std::string new_access_code() {
    static constexpr std::string_view ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";  // 32 signs
    std::string code(24, '\0');
    // randombytes_uniform picks each index from 0 to 31 without bias, so a sign carries 5 bits and
    // 24 of them carry 120.
    for (char& c : code) c = ALPHABET[randombytes_uniform(static_cast<std::uint32_t>(ALPHABET.size()))];
    return code;
}

Result<std::unique_ptr<WebAccess>> WebAccess::open(std::filesystem::path data_directory) {
    std::unique_ptr<WebAccess> access(new WebAccess(std::move(data_directory)));
    // A file that cannot be read or parsed leaves the defaults: no code, required. The fields are
    // taken one by one, so {"required": false} alone keeps that choice and still gets a new code
    // below.
    if (auto text = read_file(access->data_directory_ / WEB_ACCESS_FILE)) {
        if (auto v = json::parse(*text); v && v->is_object()) {
            const json::Value* code = v->find("code");
            const json::Value* required = v->find("required");
            if (code && code->is_string() && !code->as_string().empty()) access->code_ = code->as_string();
            if (required && required->is_bool()) access->required_ = required->as_bool();
        }
    }
    if (access->code_.empty()) {
        access->code_ = new_access_code();
        NUV_TRY(access->store());
    }
    return access;
}

Result<void> WebAccess::store() {
    json::Object o;
    o.push_back({"code", json::Value(code_)});
    o.push_back({"required", json::Value(required_)});
    return replace_file(data_directory_ / WEB_ACCESS_FILE, json::to_text(json::Value(std::move(o))), 0600,
                        "无法保存网页访问码");
}

bool WebAccess::required() const {
    std::lock_guard lock(mutex_);
    return required_;
}

bool WebAccess::accepts(std::string_view given) const {
    std::lock_guard lock(mutex_);
    // The sizes are compared first because sodium_memcmp reads code_.size() bytes from both sides
    // and would run past a shorter `given`.
    return given.size() == code_.size() && sodium_memcmp(given.data(), code_.data(), code_.size()) == 0;
}

std::optional<Result<json::Value>> WebAccess::apply(const protocol::ApiAction& action, std::uint16_t web_port) {
    std::lock_guard lock(mutex_);
    auto code_reply = [&](bool with_code) {
        json::Object o;
        o.push_back({"code", with_code ? json::Value(code_) : json::Value()});
        return json::Value(std::move(o));
    };
    if (std::holds_alternative<aa::Status>(action)) {
        std::string url = web_port ? fmt::format("http://127.0.0.1:{}", web_port) : std::string();
        json::Object o;
        // The stand-in has no API server of its own; its web server runs for as long as it serves.
        o.push_back({"host", json::Value("127.0.0.1")});
        o.push_back({"port", json::Value(24681)});
        o.push_back({"enabled", json::Value(false)});
        o.push_back({"running", json::Value(false)});
        o.push_back({"web_enabled", json::Value(web_port != 0)});
        o.push_back({"web_running", json::Value(web_port != 0)});
        o.push_back({"autostart", json::Value(false)});
        o.push_back({"web_access_code_required", json::Value(required_)});
        o.push_back({"local_url", url.empty() ? json::Value() : json::Value(url)});
        o.push_back({"lan_urls", json::Value(json::Array{})});
        o.push_back({"last_error", json::Value()});
        return Result<json::Value>(json::Value(std::move(o)));
    }
    if (std::holds_alternative<aa::ListKeys>(action)) return Result<json::Value>(json::Value(json::Array{}));
    if (std::holds_alternative<aa::WebCode>(action)) return Result<json::Value>(code_reply(true));
    if (std::holds_alternative<aa::WebRotateCode>(action)) {
        std::string before = code_;
        code_ = new_access_code();
        // A failed write puts the old code back before the lock is released, so memory and file
        // agree and the code already handed out goes on working.
        if (auto stored = store(); !stored) {
            code_ = std::move(before);
            return Result<json::Value>(fail(stored.error()));
        }
        return Result<json::Value>(code_reply(true));
    }
    if (const auto* set = std::get_if<aa::WebSetAccessCode>(&action)) {
        bool before = required_;
        required_ = set->required;
        if (auto stored = store(); !stored) {
            required_ = before;
            return Result<json::Value>(fail(stored.error()));
        }
        // Switching the requirement off answers a null code but keeps code_, so switching it on
        // again brings back the same code.
        return Result<json::Value>(code_reply(required_));
    }
    return std::nullopt;
}

}  // namespace nuv::standin
