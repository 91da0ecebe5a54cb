#pragma once
// The requests a test asked to see: with the scenario's "request_log", every request's operation is appended
// to that file as one JSON line, in the order the requests arrive.

#include "protocol/operation.hpp"
#include "standin/scenario.hpp"

namespace nuv::standin {

void record_request(const Scenario& scenario, const protocol::Operation& operation);

}  // namespace nuv::standin
