/*
 * Models each control message for the servers and their keys as a small value struct, and gives
 * those that carry fields a JSON description. ApiAction gathers the structs in one variant, where
 * an alternative's position decides its tag text; ApiScope nests in a key update by the same
 * scheme. The json_describe parameters are unnamed pointers that only select the overload. A new
 * action with fields therefore needs a struct, a description, a variant entry, a tag at the same
 * position and an entry in the codec list at the end.
 */
#pragma once
// Actions on the local service's own network access: its API server, its web server with the access code, and
// the API keys with the folders each key may reach. Carried by the "api" request.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

namespace api_scope {
// Has no fields and so no description of its own; the tag "all" says everything. As the first
// alternative of ApiScope it is also what a default-constructed scope holds.
struct All {
    friend bool operator==(const All&, const All&) = default;
};
// An empty `paths` is still this alternative and does not compare equal to All.
struct Folders {
    std::vector<std::string> paths;
    friend bool operator==(const Folders&, const Folders&) = default;
};
// Unknown keys are refused here, so a misspelt or extra key beside `paths` fails the read instead
// of being dropped from a permission.
constexpr auto json_describe(const Folders*) {
    return json::struct_variant<Folders>("ApiScope::Folders", json::field("paths", &Folders::paths))
        .deny_unknown_fields();
}
}  // namespace api_scope

// Which folders an API key reaches.
struct ApiScope : std::variant<api_scope::All, api_scope::Folders> {
    using variant::variant;
};
// Tags pair with the variant's alternatives by position: "all" with All, "folders" with Folders. A
// scope limited to one folder reads {"type": "folders", "paths": ["notes"]}.
constexpr auto json_describe(const ApiScope*) {
    return json::internal<ApiScope>("ApiScope", "type", "all", "folders").order_numbers();
}

namespace api_action {
// Empty actions still define ==, because comparing two ApiAction values needs it for every
// alternative.
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
// Same fields as Start but a separate type, so the variant can tell the web server's start from
// the API server's. An absent port differs from port 0.
struct WebStart {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    friend bool operator==(const WebStart&, const WebStart&) = default;
};
struct WebStop {
    friend bool operator==(const WebStop&, const WebStop&) = default;
};
struct WebCode {
    friend bool operator==(const WebCode&, const WebCode&) = default;
};
struct WebRotateCode {
    friend bool operator==(const WebRotateCode&, const WebRotateCode&) = default;
};
struct WebSetAccessCode {
    bool required = false;
    friend bool operator==(const WebSetAccessCode&, const WebSetAccessCode&) = default;
};
// An absent `url` and an empty string are different values and compare unequal.
struct WebSetExternalUrl {
    std::optional<std::string> url;
    friend bool operator==(const WebSetExternalUrl&, const WebSetExternalUrl&) = default;
};
struct Start {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
// Unlike in Start, host and port are plain values, so this message cannot leave either one open; a
// sender has to fill in both.
struct Configure {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Configure&, const Configure&) = default;
};
struct ListKeys {
    friend bool operator==(const ListKeys&, const ListKeys&) = default;
};
struct CopyKey {
    std::optional<std::string> id;
    friend bool operator==(const CopyKey&, const CopyKey&) = default;
};
struct CreateKey {
    std::string name;
    friend bool operator==(const CreateKey&, const CreateKey&) = default;
};
// Takes a bare folder list rather than an ApiScope, so it has no way to express All.
struct CreateScopedKey {
    std::string name;
    std::vector<std::string> paths;
    friend bool operator==(const CreateScopedKey&, const CreateScopedKey&) = default;
};
// Carries a whole scope, with no marker for adding or removing a single folder. `scope` starts out
// as All, so code that builds this message must set it to name folders.
struct UpdateKeyScope {
    std::string id;
    ApiScope scope;
    friend bool operator==(const UpdateKeyScope&, const UpdateKeyScope&) = default;
};
struct RevokeKey {
    std::string id;
    friend bool operator==(const RevokeKey&, const RevokeKey&) = default;
};
// Three states: absent, false and true. Code must test for presence before reading the value,
// since absent is not the same as false.
struct Autostart {
    std::optional<bool> enabled;
    friend bool operator==(const Autostart&, const Autostart&) = default;
};

constexpr auto json_describe(const WebStart*) {
    return json::struct_variant<WebStart>("ApiAction::WebStart", json::field("host", &WebStart::host),
                                          json::field("port", &WebStart::port));
}
constexpr auto json_describe(const WebSetAccessCode*) {
    return json::struct_variant<WebSetAccessCode>("ApiAction::WebSetAccessCode",
                                                  json::field("required", &WebSetAccessCode::required));
}
constexpr auto json_describe(const WebSetExternalUrl*) {
    return json::struct_variant<WebSetExternalUrl>("ApiAction::WebSetExternalUrl",
                                                   json::field("url", &WebSetExternalUrl::url));
}
constexpr auto json_describe(const Start*) {
    return json::struct_variant<Start>("ApiAction::Start", json::field("host", &Start::host),
                                       json::field("port", &Start::port));
}
constexpr auto json_describe(const Configure*) {
    return json::struct_variant<Configure>("ApiAction::Configure", json::field("host", &Configure::host),
                                           json::field("port", &Configure::port));
}
constexpr auto json_describe(const CopyKey*) {
    return json::struct_variant<CopyKey>("ApiAction::CopyKey", json::field("id", &CopyKey::id));
}
constexpr auto json_describe(const CreateKey*) {
    return json::struct_variant<CreateKey>("ApiAction::CreateKey", json::field("name", &CreateKey::name));
}
constexpr auto json_describe(const CreateScopedKey*) {
    return json::struct_variant<CreateScopedKey>("ApiAction::CreateScopedKey",
                                                 json::field("name", &CreateScopedKey::name),
                                                 json::field("paths", &CreateScopedKey::paths));
}
// The nested scope keeps its own tag key, "type", apart from the outer "action": {"action":
// "update_key_scope", "id": "k1", "scope": {"type": "all"}}.
constexpr auto json_describe(const UpdateKeyScope*) {
    return json::struct_variant<UpdateKeyScope>("ApiAction::UpdateKeyScope",
                                                json::field("id", &UpdateKeyScope::id),
                                                json::field("scope", &UpdateKeyScope::scope));
}
constexpr auto json_describe(const RevokeKey*) {
    return json::struct_variant<RevokeKey>("ApiAction::RevokeKey", json::field("id", &RevokeKey::id));
}
constexpr auto json_describe(const Autostart*) {
    return json::struct_variant<Autostart>("ApiAction::Autostart", json::field("enabled", &Autostart::enabled));
}
}  // namespace api_action

// The inherited constructors let any action struct convert directly, as in
// ApiAction{api_action::Stop{}}. A default-constructed value holds Status, the first alternative.
struct ApiAction
    : std::variant<api_action::Status, api_action::WebStart, api_action::WebStop, api_action::WebCode,
                   api_action::WebRotateCode, api_action::WebSetAccessCode, api_action::WebSetExternalUrl,
                   api_action::Start, api_action::Stop, api_action::Configure, api_action::ListKeys,
                   api_action::CopyKey, api_action::CreateKey, api_action::CreateScopedKey,
                   api_action::UpdateKeyScope, api_action::RevokeKey, api_action::Autostart> {
    using variant::variant;
};
// The 17 tags must stay in the order of the variant's 17 alternatives: "start" is eighth, as is
// Start. Moving an entry in only one of the lists would give actions each other's tags, and Start
// and WebStart have the same fields, so such a mix-up could still read without an error.
constexpr auto json_describe(const ApiAction*) {
    return json::internal<ApiAction>("ApiAction", "action", "status", "web_start", "web_stop", "web_code",
                                     "web_rotate_code", "web_set_access_code", "web_set_external_url", "start",
                                     "stop", "configure", "list_keys", "copy_key", "create_key",
                                     "create_scoped_key", "update_key_scope", "revoke_key", "autostart")
        .order_numbers_from_text();
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/api_action.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::api_scope::Folders, protocol::ApiScope, protocol::api_action::WebStart,
    protocol::api_action::WebSetAccessCode, protocol::api_action::WebSetExternalUrl, protocol::api_action::Start,
    protocol::api_action::Configure, protocol::api_action::CopyKey, protocol::api_action::CreateKey,
    protocol::api_action::CreateScopedKey, protocol::api_action::UpdateKeyScope, protocol::api_action::RevokeKey,
    protocol::api_action::Autostart, protocol::ApiAction)
