#pragma once
// Proxy settings of the outbound requests (models, MinerU, MCP, downloads, updates). They are read in their
// wire form, in which every key may be missing, and held and written as ModelProxy, whose mode is always set.
// The stored proxy password stays in the service's key file; JSON carries only the flag that one exists and a
// newly entered password on its way to the service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

enum class ProxyMode : std::uint8_t { System, Custom, None };
constexpr auto json_describe(const ProxyMode*) {
    return json::names<ProxyMode>("ProxyMode", "system", "custom", "none");
}

// The form in which proxy settings are read; never written.
struct ModelProxyWire {
    std::optional<ProxyMode> mode;
    std::string url;
    std::string username;
    std::string bypass;
    bool has_password = false;
    std::optional<std::string> password;

    friend bool operator==(const ModelProxyWire&, const ModelProxyWire&) = default;
};

constexpr auto json_describe(const ModelProxyWire*) {
    using W = ModelProxyWire;
    return json::record<W>("ModelProxyWire", json::field("mode", &W::mode), json::field("url", &W::url),
                           json::field("username", &W::username), json::field("bypass", &W::bypass),
                           json::field("has_password", &W::has_password), json::field("password", &W::password))
        .with_default(+[] { return W{}; });
}

struct ModelProxy {
    ProxyMode mode = ProxyMode::System;
    std::string url;       // as the user typed it
    std::string username;  // empty: no authentication
    std::string bypass;
    bool has_password = false;                   // a password is stored on this machine
    std::optional<std::string> password;         // entered and not yet stored
    std::optional<std::string> stored_password;  // set only by the proxy loader; never read or written as JSON

    friend bool operator==(const ModelProxy&, const ModelProxy&) = default;
};

// Takes the wire record's values over; a missing mode becomes "custom" when `url` holds anything but Unicode
// white space, "system" otherwise.
ModelProxy model_proxy_from_wire(ModelProxyWire wire);

// True when `text` (UTF-8) holds a character outside the Unicode White_Space set.
bool has_non_white_space(std::string_view text);
// The number of characters (code points) of `text` (UTF-8) once Unicode white space is taken from both ends.
std::size_t trimmed_char_count(std::string_view text);

// The written form (the wire record's keys; "password" only when set).
constexpr auto json_describe(const ModelProxy*) {
    using P = ModelProxy;
    return json::record<P>("ModelProxy", json::field("mode", &P::mode), json::field("url", &P::url),
                           json::field("username", &P::username), json::field("bypass", &P::bypass),
                           json::field("has_password", &P::has_password),
                           json::field("password", &P::password).skip_absent());
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_proxy.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ModelProxyWire)

namespace nuv::json {

// Written by its description; read through the wire form, whose name the reading errors carry.
template <>
struct Codec<protocol::ModelProxy> : RecordCodec<protocol::ModelProxy> {
    template <class N>
    static bool read(N v, protocol::ModelProxy& out, Reader& r) {
        protocol::ModelProxyWire wire;
        if (!Codec<protocol::ModelProxyWire>::read(v, wire, r)) return false;
        out = protocol::model_proxy_from_wire(std::move(wire));
        return true;
    }
    static std::string expecting() { return Codec<protocol::ModelProxyWire>::expecting(); }
};

}  // namespace nuv::json
