#pragma once
// Faults for tests, switched on by a scenario file that the environment variable NUV_STANDIN_SCENARIO names
// (a JSON object; every member optional):
//
//   "delay_ms":           {kind: milliseconds}   answer requests of that kind late
//   "errors":             {kind: text}           answer requests of that kind with this error text
//   "no_welcome":         true                   read the hello and never answer it
//   "record_protocol":    n                      write protocol version n into the connection record
//   "dead_record":        true                   "service serve" leaves a record of a dead process and ends
//   "close_after_frames": n                      close each connection after n frames were sent to it
//   "event_burst":        n                      send n "data-changed" events right behind each welcome
//   "build_info":         {version, build_id, channel, protocol_version}   fields to change in --build-info
//   "welcome":            {version, build_id, channel, protocol_version}   fields to change in the welcome
//   "hang":               [command]              the command ("build-info", "serve", "stop", "recover",
//                                                 "migrate") never ends
//   "exit":               {command: {"code": n, "stderr": text}}   the command ends at once with this code and
//                                                 standard-error text
//   "request_log":        path                   append every request's operation to this file, one JSON line each
//   "pass_delay_ms":      n                      each file of a folder pass takes n ms longer (a slow pass)

#include "core/error.hpp"
#include "protocol/json/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nuv::standin {

inline constexpr const char* SCENARIO_VARIABLE = "NUV_STANDIN_SCENARIO";

struct IdentityChange {
    std::optional<std::string> version;
    std::optional<std::string> build_id;
    std::optional<std::string> channel;
    std::optional<std::uint32_t> protocol_version;
    bool drop_version = false;  // report no version at all
};

struct ForcedExit {
    int code = 1;
    std::string stderr_text;
};

struct Scenario {
    std::map<std::string, std::uint64_t> delay_ms;
    std::map<std::string, std::string> errors;
    bool no_welcome = false;
    std::optional<std::uint32_t> record_protocol;
    bool dead_record = false;
    std::optional<std::uint64_t> close_after_frames;
    std::uint64_t event_burst = 0;
    std::optional<IdentityChange> build_info;
    std::optional<IdentityChange> welcome;
    std::vector<std::string> hang;
    std::map<std::string, ForcedExit> exit;
    std::optional<std::string> request_log;
    std::uint64_t pass_delay_ms = 0;

    bool hangs(std::string_view command) const;
    const ForcedExit* exit_of(std::string_view command) const;
};

constexpr auto json_describe(const IdentityChange*) {
    using I = IdentityChange;
    return json::record<I>("IdentityChange", json::field("version", &I::version),
                           json::field("build_id", &I::build_id), json::field("channel", &I::channel),
                           json::field("protocol_version", &I::protocol_version),
                           json::field("drop_version", &I::drop_version).or_default());
}
constexpr auto json_describe(const ForcedExit*) {
    using F = ForcedExit;
    return json::record<F>("ForcedExit", json::field("code", &F::code).or_default(1),
                           json::field("stderr", &F::stderr_text).or_default());
}
constexpr auto json_describe(const Scenario*) {
    using S = Scenario;
    return json::record<S>("Scenario", json::field("delay_ms", &S::delay_ms).or_default(),
                           json::field("errors", &S::errors).or_default(),
                           json::field("no_welcome", &S::no_welcome).or_default(),
                           json::field("record_protocol", &S::record_protocol),
                           json::field("dead_record", &S::dead_record).or_default(),
                           json::field("close_after_frames", &S::close_after_frames),
                           json::field("event_burst", &S::event_burst).or_default(),
                           json::field("build_info", &S::build_info), json::field("welcome", &S::welcome),
                           json::field("hang", &S::hang).or_default(), json::field("exit", &S::exit).or_default(),
                           json::field("request_log", &S::request_log),
                           json::field("pass_delay_ms", &S::pass_delay_ms).or_default());
}

// The scenario of the environment: empty when the variable is unset; an error when its file cannot be read.
Result<Scenario> load_scenario();

}  // namespace nuv::standin
