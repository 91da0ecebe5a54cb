#pragma once
// Language-model connections (the answer model and the qip decision model) and the per-model answer profiles.
// API keys never stand in these records: a connection carries only the flag that the service holds its key.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

enum class AuthMode : std::uint8_t { Bearer, None };
constexpr auto json_describe(const AuthMode*) { return json::names<AuthMode>("AuthMode", "bearer", "none"); }

enum class ReasoningEffort : std::uint8_t { None, Low, Medium, High, Max };
constexpr auto json_describe(const ReasoningEffort*) {
    return json::names<ReasoningEffort>("ReasoningEffort", "none", "low", "medium", "high", "max");
}

// The exact value string to the choice; any other string gives the unknown-variant message.
inline std::expected<AuthMode, std::string> auth_mode_from_str(std::string_view s) {
    return json::enum_from_name<AuthMode>(s);
}
inline std::expected<ReasoningEffort, std::string> reasoning_effort_from_str(std::string_view s) {
    return json::enum_from_name<ReasoningEffort>(s);
}

// The OpenAI-style API of the provider 302, the answer model's default service.
inline constexpr std::string_view DEFAULT_ANSWER_MODEL_URL = "https://api.302.ai/v1";
inline constexpr std::string_view DEFAULT_ANSWER_MODEL = "qwen3.8-flash";
// The maker's own model API, the qip model's default service.
inline constexpr std::string_view DEFAULT_QIP_MODEL_URL = "https://api.nuvdavo.com/v1";
inline constexpr std::string_view DEFAULT_QIP_MODEL = "Xob-1";

struct ModelConfig {
    std::string url;
    std::string model;
    std::vector<std::string> models;
    bool has_key = false;
    AuthMode auth_mode = AuthMode::Bearer;
    std::optional<ReasoningEffort> reasoning_effort;
    // Absent and present-but-empty differ: only a present map is written back.
    std::optional<std::map<std::string, std::string>> headers;

    friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// The answer model's default connection; also what every missing key of a read ModelConfig takes, the qip
// connection's included.
ModelConfig default_answer_model_config();
// The qip connection of the default settings.
ModelConfig default_qip_model_config();

constexpr auto json_describe(const ModelConfig*) {
    using M = ModelConfig;
    return json::record<M>("ModelConfig", json::field("url", &M::url), json::field("model", &M::model),
                           json::field("models", &M::models), json::field("has_key", &M::has_key),
                           json::field("auth_mode", &M::auth_mode),
                           json::field("reasoning_effort", &M::reasoning_effort).skip_absent(),
                           json::field("headers", &M::headers).skip_absent())
        .with_default(&default_answer_model_config);
}

// The answer settings that apply when one answer model answers.
struct ModelProfile {
    std::string system_prompt;  // empty: the built-in prompt
    std::optional<ReasoningEffort> reasoning_effort;
    bool nuv2_enabled = true;
    std::vector<std::string> mcp_servers;                          // ids of enabled MCP servers, in order
    std::map<std::string, std::vector<std::string>> mcp_tools;     // per server id, its enabled tools

    friend bool operator==(const ModelProfile&, const ModelProfile&) = default;
};

constexpr auto json_describe(const ModelProfile*) {
    using P = ModelProfile;
    return json::record<P>("ModelProfile", json::field("system_prompt", &P::system_prompt),
                           json::field("reasoning_effort", &P::reasoning_effort).skip_absent(),
                           json::field("nuv2_enabled", &P::nuv2_enabled), json::field("mcp_servers", &P::mcp_servers),
                           json::field("mcp_tools", &P::mcp_tools))
        .with_default(+[] { return P{}; });
}

// Answer-model name to its profile, in byte order of the names.
using ModelProfiles = std::map<std::string, ModelProfile>;

// The field number (1 to 7, 1 to 5) of a key, compared exactly; none for any other key.
inline std::optional<std::size_t> model_config_field_from_str(std::string_view key) {
    auto i = json::field_position<ModelConfig>(key);
    return i ? std::optional<std::size_t>(*i + 1) : std::nullopt;
}
inline std::optional<std::size_t> model_profile_field_from_str(std::string_view key) {
    auto i = json::field_position<ModelProfile>(key);
    return i ? std::optional<std::size_t>(*i + 1) : std::nullopt;
}

// The compact JSON of a connection, as sent to the service.
inline std::string serialize_model_config(const ModelConfig& c) { return json::to_text(c); }

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_model.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ModelConfig, protocol::ModelProfile)
