/*
 * Builds the command rows from the FORWARDED signatures. The feature stores the function, not its
 * result, so the rows are made when asked for.
 */
#include "src/ask/conversations.hpp"

#include "src/app/rows.hpp"
#include "src/ask/signatures.hpp"

namespace nuv::conversations {

std::vector<app::CommandRow> conversation_rows() { return app::rows::service_rows(signatures::FORWARDED); }

}  // namespace nuv::conversations

namespace nuv::conversations {

const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "conversations", .rows = conversation_rows};
    return feature;
}

}  // namespace nuv::conversations
