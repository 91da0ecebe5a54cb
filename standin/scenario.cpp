/*
 * Reads the scenario that the environment names and answers lookups by command in it; a command it
 * does not list neither hangs nor has a forced exit.
 */
#include "standin/scenario.hpp"

#include "protocol/json/text.hpp"
#include "standin/files.hpp"

#include <algorithm>
#include <cstdlib>

namespace nuv::standin {

bool Scenario::hangs(std::string_view command) const {
    return std::find(hang.begin(), hang.end(), command) != hang.end();
}

const ForcedExit* Scenario::exit_of(std::string_view command) const {
    auto it = exit.find(std::string(command));
    return it == exit.end() ? nullptr : &it->second;
}

Result<Scenario> load_scenario() {
    const char* file = std::getenv(SCENARIO_VARIABLE);
    // A variable set to an empty string counts as unset: both give a scenario without faults.
    if (!file || !*file) return Scenario{};
    auto text = read_file(file);
    if (!text) return fail(Error("无法读取测试场景文件", Error(file)));
    auto scenario = json::read_text<Scenario>(*text);
    if (!scenario) return fail(Error("测试场景文件无效", Error(scenario.error().to_string())));
    return std::move(*scenario);
}

}  // namespace nuv::standin
