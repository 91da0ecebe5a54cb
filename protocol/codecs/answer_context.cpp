// The codecs of the records of protocol/answer_context.hpp.
#include "protocol/answer_context.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ContextSummary, protocol::AnswerContext)
