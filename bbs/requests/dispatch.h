// The dispatch of what a door sends to mailbox 0 or to its node's host
// mailbox: the request's row in the table (its type) says how long it must be
// and who may send it, and all of that is checked here, in one place, before
// its handler runs with the request and the context. What does not fit is
// refused (logged, nothing changed); a type nobody handles is passed over.
#pragma once
#include "bbs/requests/request.h"
#include "bbs/requests/request_context.h"

namespace bbs {

class RequestDispatch {
public:
    explicit RequestDispatch(RequestParts parts) : context_(std::move(parts)) {}

    // Registers (or replaces) the handler of a request type.
    void add(word type, RequestTable::Row row, RequestTable::Handler h) { table_.add(type, row, std::move(h)); }
    // A message the kernel took on a host mailbox.
    void dispatch(word mailbox, const Message& m);
    // The task is gone (see RequestContext::taskended).
    void taskended(int task) { context_.taskended(task); }
    RequestContext& context() { return context_; }

private:
    // The row's sender flags, in their order; false (refused) at the first that fails.
    bool maysend(const Request& r, const RequestTable::Row& row);

    RequestContext context_;
    RequestTable table_;
};

}  // namespace bbs
