#pragma once
// The samples of the request and the reply, for the tests that take both (frame); a test of one takes
// sample_operation.hpp or sample_output.hpp.

#include "protocol/tests/sample_operation.hpp"
#include "protocol/tests/sample_output.hpp"
