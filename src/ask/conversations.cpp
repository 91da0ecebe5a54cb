#include "src/ask/conversations.hpp"

#include "src/app/rows.hpp"
#include "src/ask/signatures.hpp"

namespace nuv::conversations {

std::vector<app::CommandRow> conversation_rows() { return app::rows::service_rows(signatures::FORWARDED); }

}  // namespace nuv::conversations
