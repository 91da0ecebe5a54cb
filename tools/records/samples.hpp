#pragma once
// Replies that the protocol's own writers make, for the interface's test of the record types and the command
// wrappers: web/src/lib/commands/samples.ts. Each reply, as the interface receives it, is checked against its
// generated type (`satisfies`); samples.test.ts beside it reads them back through the wrappers.

#include <string>

namespace nuv::records {

// The text of samples.ts. Uses the protocol's compiled writers only; instantiates no codec.
std::string samples_file();

}  // namespace nuv::records
