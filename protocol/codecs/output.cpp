// The codec of the service's reply: the dispatch over its 37 kinds; each payload's codec is compiled in its own
// family's unit.
#include "protocol/output.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Output)
