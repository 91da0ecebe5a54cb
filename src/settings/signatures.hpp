#pragma once
// The settings dialog's commands as the interface sees them: the arguments each reads and what it answers.
// settings_rows() builds the rows from these; tools/records writes the interface's wrappers from them.

#include <string>
#include <vector>

#include "protocol/json/value.hpp"
#include "protocol/operation_kinds.hpp"
#include "protocol/settings_args.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_mcp.hpp"
#include "src/app/signature.hpp"

namespace nuv::settings::signatures {

namespace op = protocol::operation;
using namespace app::rows;

// The three keys are always sent as texts ("mineruKey" absent or null: empty); credentials absent or null are
// sent as null, so that every server keeps what the service stores for it.
inline constexpr auto FORWARDED = make_pack(
    forward<op::GetSettings, protocol::Settings>("get_settings"),
    forward<op::SaveSettings>("save_settings", req("settings", &op::SaveSettings::settings),
                              req("answerKey", &op::SaveSettings::answer_key),
                              req("qipKey", &op::SaveSettings::qip_key),
                              opt("mineruKey", &op::SaveSettings::mineru_key),
                              opt("mcpCredentials", &op::SaveSettings::mcp_credentials)),
    // The service's own descriptions of the runtime parameters and the MinerU settings: a JSON text or value.
    forward<op::RuntimeSchema, json::Value>("runtime_schema"),
    forward<op::MineruSchema, json::Value>("mineru_schema"),
    // The outcome of a test, as a text to show.
    forward<op::TestModel, std::string>("test_model", req("kind", &op::TestModel::kind),
                                        req("config", &op::TestModel::config), req("key", &op::TestModel::key),
                                        opt("modelProxy", &op::TestModel::model_proxy)),
    forward<op::ListAnswerModels, std::vector<std::string>>("list_answer_models",
                                                             req("config", &op::ListAnswerModels::config),
                                                             req("key", &op::ListAnswerModels::key),
                                                             opt("modelProxy", &op::ListAnswerModels::model_proxy)),
    forward<op::ClearModelKey>("clear_model_key", req("kind", &op::ClearModelKey::kind)),
    forward<op::TestMineru, std::string>("test_mineru", req("config", &op::TestMineru::config),
                                         req("key", &op::TestMineru::key),
                                         opt("modelProxy", &op::TestMineru::model_proxy)),
    forward<op::ClearMineruKey>("clear_mineru_key", req("config", &op::ClearMineruKey::config)),
    forward<op::TestMcp, std::vector<protocol::McpToolInfo>>("test_mcp", req("server", &op::TestMcp::server),
                                                             opt("credentials", &op::TestMcp::credentials)),
    // The service's free JSON answer to the action.
    forward<op::Api, json::Value>("manage_api", req("action", &op::Api::action)));

inline constexpr auto ALL = FORWARDED;

}  // namespace nuv::settings::signatures

namespace nuv::settings {

// The settings: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "settings";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::settings
