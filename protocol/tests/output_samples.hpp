#pragma once
// What the reply's tests share: a generated sample of each kind and the written forms of a reply.

#include <string>
#include <type_traits>
#include <variant>

#include "protocol/output.hpp"
#include "protocol/tests/sample_output.hpp"

namespace nuv::protocol::output_samples {

// The generated sample of one kind. A sample proxy password is taken off: the value for the interface differs
// from the written form there, which its own test shows.
inline Output sample_of_kind(std::size_t kind) {
    Output reply;
    samples::Sampler(kind + 1).emplace_alternative(reply, kind);
    if (auto* s = std::get_if<Settings>(&reply)) s->model_proxy.password.reset();
    if (auto* s = std::get_if<Snapshot>(&reply)) s->settings.model_proxy.password.reset();
    return reply;
}

// The written form of the payload alone ("null" for the unit reply).
inline std::string payload_text(const Output& reply) {
    return std::visit(
        []<class A>(const A& payload) -> std::string {
            if constexpr (std::is_same_v<A, OutputUnit>) return "null";
            else return json::to_text(payload);
        },
        static_cast<const detail::OutputBase&>(reply));
}

inline std::string value_text(Output reply) {
    auto value = output_to_value(std::move(reply));
    return value ? json::to_text(*value) : "failed: " + value.error();
}

}  // namespace nuv::protocol::output_samples
