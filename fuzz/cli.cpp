// Fuzz target: the readers of the CLI, agent-artifact and online-import requests and of the CLI reply, on JSON
// text and on the interface's value. Whatever a reader accepts must write, read back and compare equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/agent_artifacts.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/cli_response.hpp"
#include "protocol/json/text.hpp"
#include "protocol/online_import.hpp"

namespace {

using namespace nuv;

template <class T>
void check(const T& x) {
    // Paths read from JSON are Unicode, so the checked writer must take them.
    auto text = json::try_to_text(x);
    if (!text) std::abort();
    auto again = json::read_text<T>(*text);
    if (!again || !(*again == x)) std::abort();
    auto from_value = json::read_value<T>(json::to_value(x));
    if (!from_value || !(*from_value == x)) std::abort();
}

template <class T>
void exercise(std::string_view text) {
    if (auto x = json::read_text<T>(text)) check(*x);
    if (auto v = json::parse(text, {json::Duplicates::LastWins, false}))
        if (auto x = json::read_value<T>(std::move(*v))) check(*x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    exercise<protocol::CliArgs>(text);
    exercise<protocol::cli::Response>(text);
    exercise<protocol::OnlineImportArgs>(text);
    exercise<protocol::AgentArtifactsArgs>(text);
    return 0;
}
