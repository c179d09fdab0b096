#include "bbs/requests/dispatch.h"

#include <cstring>
#include <string>

#include "bbs/kernel/kernel.h"
#include "bbs/log/log.h"

namespace bbs {

void RequestDispatch::dispatch(word mailbox, const Message& m)
{
    const Task* t = context_.kernel().task(m.sender);
    Request r{mailbox, m.sender, t ? t->node : -1, m};
    if (m.bytes.size() < 2) {
        context_.refuse(r, "a message of " + std::to_string(m.bytes.size()) + " bytes");
        return;
    }
    // Whatever the type: a node's host mailbox is its own tasks'.
    if (context_.kernel().isnodemailbox(mailbox) && r.node != mailbox - kNodeMailboxBase) {
        context_.refuse(r, "sent to the host mailbox of another node");
        return;
    }
    const auto* h = table_.find(r.type());
    if (!h) {
        logline("task " + std::to_string(m.sender) + ": request type " + std::to_string(r.type()) +
                " is not handled; passed over");
        return;
    }
    if (r.bytes().size() < h->row.least) {
        context_.refuse(r, "a request of " + std::to_string(r.bytes().size()) + " bytes, where it takes at least " +
                               std::to_string(h->row.least));
        return;
    }
    if (!maysend(r, h->row)) return;
    h->handler(context_, r);
}

bool RequestDispatch::maysend(const Request& r, const RequestTable::Row& row)
{
    const From from = row.from;
    if (has(from, From::nodemailbox) && (r.node < 0 || !context_.kernel().isnodemailbox(r.mailbox))) {
        context_.refuse(r, "a request not on the host mailbox of the sender's node");
        return false;
    }
    // The node's door and the node's own number both take a node first.
    if ((has(from, From::node) || has(from, From::ownnode) || has(from, From::nodesdoor)) && r.node < 0) {
        context_.refuse(r, "the sender serves no node");
        return false;
    }
    if (has(from, From::ownnode) && static_cast<sword>(r.arg()) != r.node) {
        context_.refuse(r, "node " + std::to_string(static_cast<sword>(r.arg())) + " is not the sender's own node " +
                               std::to_string(r.node));
        return false;
    }
    if (has(from, From::nodesdoor) && context_.callers().doorof(r.node) != r.sender) {
        context_.refuse(r, "the sender is not the door of its node");
        return false;
    }
    if (has(from, From::owntask)) {
        // The row's least size covers the word (checked where the row is added).
        word taskid = 0;
        std::memcpy(&taskid, r.bytes().data() + row.taskid, sizeof taskid);
        if (taskid != r.sender) {
            context_.refuse(r, "task id " + std::to_string(taskid) + " is not the sender's");
            return false;
        }
    }
    return true;
}

}  // namespace bbs
