#pragma once
// How the service converts documents with MinerU: a hosted service or a command on this machine. The
// provider's key never stands here; `has_key` says whether the service holds one.

#include <cstdint>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

enum class MineruProvider : std::uint8_t { P302, Official, Local };
enum class MineruModelVersion : std::uint8_t { Vlm, Pipeline };

namespace mineru_detail {
// The names a provider is read by: "302_opensource" is an older name of "302", read and never written.
enum class ProviderName : std::uint8_t { P302, P302OpenSource, Official, Local };
constexpr auto json_describe(const ProviderName*) {
    return json::names<ProviderName>("MineruProvider", "302", "302_opensource", "official", "local");
}
}  // namespace mineru_detail

constexpr auto json_describe(const MineruModelVersion*) {
    return json::names<MineruModelVersion>("MineruModelVersion", "vlm", "pipeline");
}

struct MineruConfig {
    bool enabled = false;
    MineruProvider provider = MineruProvider::P302;
    std::string base_url;  // empty: the provider's default endpoint
    bool has_key = false;
    std::uint64_t request_timeout_secs = 60;
    std::uint64_t task_timeout_secs = 1800;
    std::uint64_t poll_interval_secs = 2;
    std::uint64_t concurrency = 2;
    MineruModelVersion model_version = MineruModelVersion::Vlm;
    std::string version = "2.5";
    std::string parse_method = "auto";
    bool ocr = true;
    bool table = true;
    bool formula = true;
    std::string local_command = "mineru-kit";
    std::string local_tier = "standard";
    std::string local_flavor = "auto";

    friend bool operator==(const MineruConfig&, const MineruConfig&) = default;
};

inline MineruConfig default_mineru_config() { return {}; }

constexpr auto json_describe(const MineruConfig*) {
    using M = MineruConfig;
    return json::record<M>("MineruConfig", json::field("enabled", &M::enabled), json::field("provider", &M::provider),
                           json::field("base_url", &M::base_url), json::field("has_key", &M::has_key),
                           json::field("request_timeout_secs", &M::request_timeout_secs),
                           json::field("task_timeout_secs", &M::task_timeout_secs),
                           json::field("poll_interval_secs", &M::poll_interval_secs),
                           json::field("concurrency", &M::concurrency).expect("usize"),
                           json::field("model_version", &M::model_version), json::field("version", &M::version),
                           json::field("parse_method", &M::parse_method), json::field("ocr", &M::ocr),
                           json::field("table", &M::table), json::field("formula", &M::formula),
                           json::field("local_command", &M::local_command),
                           json::field("local_tier", &M::local_tier), json::field("local_flavor", &M::local_flavor))
        .with_default(&default_mineru_config);
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_mineru.cpp.
NUV_JSON_EXTERN_CODECS(protocol::MineruConfig)

namespace nuv::json {

// Read by its reading names (the older "302_opensource" included), written by its own three.
template <>
struct Codec<protocol::MineruProvider> {
    using P = protocol::MineruProvider;
    using Name = protocol::mineru_detail::ProviderName;
    template <class N>
    static bool read(N v, P& out, Reader& r) {
        Name name{};
        if (!Codec<Name>::read(v, name, r)) return false;
        out = name == Name::P302 || name == Name::P302OpenSource ? P::P302
              : name == Name::Official                           ? P::Official
                                                                 : P::Local;
        return true;
    }
    static std::string_view name_of(P p) {
        return p == P::P302 ? "302" : p == P::Official ? "official" : "local";
    }
    static void write(std::string& out, P p) { write_string(out, name_of(p)); }
    static Value to_value(P p) { return Value(name_of(p)); }
    static std::string expecting() { return Codec<Name>::expecting(); }
};

}  // namespace nuv::json
