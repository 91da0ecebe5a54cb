#pragma once
// Arguments of the requests with which the settings dialog and the editor work through the service: editor
// drafts, trying a proxy, MinerU, a model or an MCP server before saving, listing the answer models, removing a
// stored key and saving the whole settings with new keys and MCP credentials. An empty key leaves the stored
// key unchanged; proxies are read through their wire form.

#include <optional>
#include <string>

#include "protocol/documents.hpp"
#include "protocol/json/record.hpp"
#include "protocol/mcp_credentials.hpp"
#include "protocol/settings.hpp"

namespace nuv::protocol::operation {

struct PutDraft {
    Draft draft;
    friend bool operator==(const PutDraft&, const PutDraft&) = default;
};
constexpr auto json_describe(const PutDraft*) {
    return json::struct_variant<PutDraft>("Operation::PutDraft", json::field("draft", &PutDraft::draft))
        .no_array_form();
}

struct TestProxyConnection {
    ModelProxy proxy;
    friend bool operator==(const TestProxyConnection&, const TestProxyConnection&) = default;
};
constexpr auto json_describe(const TestProxyConnection*) {
    return json::struct_variant<TestProxyConnection>("Operation::TestProxyConnection",
                                                     json::field("proxy", &TestProxyConnection::proxy))
        .no_array_form();
}

struct TestMineru {
    MineruConfig config;
    std::string key;  // typed anew, trimmed; empty: use the stored one
    std::optional<ModelProxy> model_proxy;
    friend bool operator==(const TestMineru&, const TestMineru&) = default;
};
constexpr auto json_describe(const TestMineru*) {
    using A = TestMineru;
    return json::struct_variant<A>("Operation::TestMineru", json::field("config", &A::config),
                                   json::field("key", &A::key), json::field("model_proxy", &A::model_proxy))
        .no_array_form();
}

// Removes the key stored for the provider of `config`.
struct ClearMineruKey {
    MineruConfig config;
    friend bool operator==(const ClearMineruKey&, const ClearMineruKey&) = default;
};
constexpr auto json_describe(const ClearMineruKey*) {
    return json::struct_variant<ClearMineruKey>("Operation::ClearMineruKey",
                                                json::field("config", &ClearMineruKey::config))
        .no_array_form();
}

// The complete settings, new keys of the answer, qip and MinerU connections (empty: unchanged) and new MCP
// credentials by server id (a server not listed keeps its own).
struct SaveSettings {
    Settings settings;
    std::string answer_key;
    std::string qip_key;
    std::string mineru_key;
    std::optional<McpCredentialsMap> mcp_credentials;
    friend bool operator==(const SaveSettings&, const SaveSettings&) = default;
};
constexpr auto json_describe(const SaveSettings*) {
    using A = SaveSettings;
    return json::struct_variant<A>("Operation::SaveSettings", json::field("settings", &A::settings),
                                   json::field("answer_key", &A::answer_key), json::field("qip_key", &A::qip_key),
                                   json::field("mineru_key", &A::mineru_key).or_default(),
                                   json::field("mcp_credentials", &A::mcp_credentials))
        .no_array_form();
}

// Removes the stored key of "answer" or "qip"; any text is carried.
struct ClearModelKey {
    std::string kind;
    friend bool operator==(const ClearModelKey&, const ClearModelKey&) = default;
};
constexpr auto json_describe(const ClearModelKey*) {
    return json::struct_variant<ClearModelKey>("Operation::ClearModelKey", json::field("kind", &ClearModelKey::kind))
        .no_array_form();
}

// Tries the connection of "answer", "qip" or "vision" as edited.
struct TestModel {
    std::string kind;
    ModelConfig config;
    std::string key;
    std::optional<ModelProxy> model_proxy;
    friend bool operator==(const TestModel&, const TestModel&) = default;
};
constexpr auto json_describe(const TestModel*) {
    using A = TestModel;
    return json::struct_variant<A>("Operation::TestModel", json::field("kind", &A::kind),
                                   json::field("config", &A::config), json::field("key", &A::key),
                                   json::field("model_proxy", &A::model_proxy))
        .no_array_form();
}

struct ListAnswerModels {
    ModelConfig config;
    std::string key;
    std::optional<ModelProxy> model_proxy;
    friend bool operator==(const ListAnswerModels&, const ListAnswerModels&) = default;
};
constexpr auto json_describe(const ListAnswerModels*) {
    using A = ListAnswerModels;
    return json::struct_variant<A>("Operation::ListAnswerModels", json::field("config", &A::config),
                                   json::field("key", &A::key), json::field("model_proxy", &A::model_proxy))
        .no_array_form();
}

struct TestMcp {
    McpServer server;
    std::optional<McpCredentials> credentials;  // none: use the stored ones
    friend bool operator==(const TestMcp&, const TestMcp&) = default;
};
constexpr auto json_describe(const TestMcp*) {
    using A = TestMcp;
    return json::struct_variant<A>("Operation::TestMcp", json::field("server", &A::server),
                                   json::field("credentials", &A::credentials))
        .no_array_form();
}

}  // namespace nuv::protocol::operation

// Compiled once, in protocol/codecs/settings_args.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::operation::PutDraft, protocol::operation::TestProxyConnection, protocol::operation::TestMineru,
    protocol::operation::ClearMineruKey, protocol::operation::SaveSettings, protocol::operation::ClearModelKey,
    protocol::operation::TestModel, protocol::operation::ListAnswerModels, protocol::operation::TestMcp)
