// Notes, folding a document into reading levels, search summaries and exploring the links between documents.

#include "standin/service_impl.hpp"

namespace nuv::standin {

Result<protocol::Output> handle_notes(Service::Impl&, const protocol::Operation& operation) {
    return not_provided(protocol::wire_name(protocol::kind_of(operation)));
}

Result<protocol::Output> handle_explore(Service::Impl&, const protocol::Operation& operation, RequestContext&) {
    return not_provided(protocol::wire_name(protocol::kind_of(operation)));
}

}  // namespace nuv::standin
