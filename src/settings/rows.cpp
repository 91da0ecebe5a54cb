#include "src/settings/rows.hpp"

#include "src/app/rows.hpp"

namespace nuv::settings {

namespace op = protocol::operation;
using namespace app::rows;

std::vector<app::CommandRow> settings_rows() {
    return {
        service<op::GetSettings>("get_settings"),
        // The three keys are always sent as texts ("mineruKey" absent or null: empty); credentials absent or
        // null are sent as null, so that every server keeps what the service stores for it.
        service<op::SaveSettings>("save_settings", req("settings", &op::SaveSettings::settings),
                                  req("answerKey", &op::SaveSettings::answer_key),
                                  req("qipKey", &op::SaveSettings::qip_key),
                                  opt("mineruKey", &op::SaveSettings::mineru_key),
                                  opt("mcpCredentials", &op::SaveSettings::mcp_credentials)),
        service<op::RuntimeSchema>("runtime_schema"),
        service<op::MineruSchema>("mineru_schema"),
        service<op::TestModel>("test_model", req("kind", &op::TestModel::kind), req("config", &op::TestModel::config),
                               req("key", &op::TestModel::key), opt("modelProxy", &op::TestModel::model_proxy)),
        service<op::ListAnswerModels>("list_answer_models", req("config", &op::ListAnswerModels::config),
                                      req("key", &op::ListAnswerModels::key),
                                      opt("modelProxy", &op::ListAnswerModels::model_proxy)),
        service<op::ClearModelKey>("clear_model_key", req("kind", &op::ClearModelKey::kind)),
        service<op::TestMineru>("test_mineru", req("config", &op::TestMineru::config), req("key", &op::TestMineru::key),
                                opt("modelProxy", &op::TestMineru::model_proxy)),
        service<op::ClearMineruKey>("clear_mineru_key", req("config", &op::ClearMineruKey::config)),
        service<op::TestMcp>("test_mcp", req("server", &op::TestMcp::server),
                             opt("credentials", &op::TestMcp::credentials)),
        service<op::Api>("manage_api", req("action", &op::Api::action)),
    };
}

}  // namespace nuv::settings
