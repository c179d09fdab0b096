/*
 * Keeps messages in boxes by mailbox number and gives a task the first one it may see. In
 * kMailboxStart a message shows only to the task in its boundtask, which is 0 until bindchild sets
 * it by the message's parent. Boxes emptied by a removal are erased.
 */
#include "bbs/mailbox.h"

#include <algorithm>

namespace bbs {

bool Mailboxes::visible(word mailbox, const Message& m, int task)
{
    return mailbox != kMailboxStart || m.boundtask == task;
}

const Message* Mailboxes::peek(word mailbox, int task) const
{
    auto it = boxes_.find(mailbox);
    if (it == boxes_.end()) return nullptr;
    for (const auto& m : it->second)
        if (visible(mailbox, m, task)) return &m;
    return nullptr;
}

std::optional<Message> Mailboxes::take(word mailbox, int task)
{
    auto it = boxes_.find(mailbox);
    if (it == boxes_.end()) return std::nullopt;
    auto& q = it->second;
    auto m = std::find_if(q.begin(), q.end(), [&](const Message& x) { return visible(mailbox, x, task); });
    if (m == q.end()) return std::nullopt;
    Message out = std::move(*m);
    q.erase(m);
    if (q.empty()) boxes_.erase(it);
    return out;
}

bool Mailboxes::empty(word mailbox) const { return count(mailbox) == 0; }

// Counts messages bound to other tasks too, so kMailboxStart can have a count while peek finds
// nothing for a task.
std::size_t Mailboxes::count(word mailbox) const
{
    auto it = boxes_.find(mailbox);
    return it == boxes_.end() ? 0 : it->second.size();
}

// With parent 4 and child 7, the unbound messages of 4 become 7's; a later child of 4 gets none of
// those.
void Mailboxes::bindchild(int parent, int child)
{
    auto it = boxes_.find(kMailboxStart);
    if (it == boxes_.end()) return;
    for (auto& m : it->second)
        if (m.boundtask == 0 && m.boundparent == parent) m.boundtask = child;
}

// Messages the task is parent of go only while unbound; those already bound to a child stay.
void Mailboxes::dropstart(int task)
{
    auto it = boxes_.find(kMailboxStart);
    if (it == boxes_.end()) return;
    std::erase_if(it->second, [&](const Message& m) {
        return m.boundtask == task || (m.boundtask == 0 && m.boundparent == task);
    });
    if (it->second.empty()) boxes_.erase(it);
}

void Mailboxes::dropunbound(int parent)
{
    auto it = boxes_.find(kMailboxStart);
    if (it == boxes_.end()) return;
    std::erase_if(it->second, [&](const Message& m) { return m.boundtask == 0 && m.boundparent == parent; });
    if (it->second.empty()) boxes_.erase(it);
}

}  // namespace bbs
