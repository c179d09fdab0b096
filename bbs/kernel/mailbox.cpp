/*
 * Keeps queues of messages per mailbox together with running totals of what waits, so a bound can
 * be checked without walking a queue. Whatever adds or removes a message also passes it through
 * tally, which keeps the totals equal to the queues. Queues and totals that reach zero are erased,
 * and lookups treat a missing entry as empty.
 */
#include "bbs/kernel/mailbox.h"

#include <algorithm>

namespace bbs {

namespace {

void change(MailUsage& u, std::size_t bytes, bool in)
{
    if (in) {
        ++u.messages;
        u.bytes += bytes;
    } else {
        --u.messages;
        u.bytes -= bytes;
    }
}

}  // namespace

// Must run once on entry and once on removal, with the same bytes and charged node both times;
// otherwise the unsigned totals drift or wrap.
void Mailboxes::tally(word mailbox, const Message& m, bool in)
{
    change(usage_[mailbox], m.bytes.size(), in);
    if (usage_[mailbox].messages == 0) usage_.erase(mailbox);
    if (m.charged >= 0) {
        change(sent_[m.charged], m.bytes.size(), in);
        if (sent_[m.charged].messages == 0) sent_.erase(m.charged);
    }
}

void Mailboxes::post(word mailbox, Message m)
{
    // Counted before the move, which would leave no bytes to measure.
    tally(mailbox, m, true);
    boxes_[mailbox].push_back(std::move(m));
}

void Mailboxes::drop(word mailbox)
{
    auto it = boxes_.find(mailbox);
    if (it == boxes_.end()) return;
    for (const auto& m : it->second) tally(mailbox, m, false);
    boxes_.erase(it);
}

MailUsage Mailboxes::usage(word mailbox) const
{
    auto it = usage_.find(mailbox);
    return it == usage_.end() ? MailUsage{} : it->second;
}

MailUsage Mailboxes::sent(int node) const
{
    auto it = sent_.find(node);
    return it == sent_.end() ? MailUsage{} : it->second;
}

bool Mailboxes::visible(word mailbox, const Message& m, int task)
{
    return mailbox != kMailboxStart || m.boundtask == task;
}

// The pointer refers into the queue, so it is good only until that message is taken or dropped.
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
    tally(mailbox, out, false);
    if (q.empty()) boxes_.erase(it);
    return out;
}

bool Mailboxes::empty(word mailbox) const { return count(mailbox) == 0; }

// Counts messages for every task, so mailbox 1 can be non-empty while peek finds nothing for a
// given one.
std::size_t Mailboxes::count(word mailbox) const
{
    auto it = boxes_.find(mailbox);
    return it == boxes_.end() ? 0 : it->second.size();
}

void Mailboxes::bindchild(int parent, int child)
{
    auto it = boxes_.find(kMailboxStart);
    if (it == boxes_.end()) return;
    for (auto& m : it->second)
        if (m.boundtask == 0 && m.boundparent == parent) m.boundtask = child;
}

template <class Pred>
void Mailboxes::erasestart(Pred pred)
{
    auto it = boxes_.find(kMailboxStart);
    if (it == boxes_.end()) return;
    std::erase_if(it->second, [&](const Message& m) {
        if (!pred(m)) return false;
        tally(kMailboxStart, m, false);
        return true;
    });
    if (it->second.empty()) boxes_.erase(it);
}

// Start messages already bound to a child outlive the parent: one posted by task 3 and bound to 5
// survives dropstart(3) and goes with dropstart(5).
void Mailboxes::dropstart(int task)
{
    erasestart([&](const Message& m) { return m.boundtask == task || (m.boundtask == 0 && m.boundparent == task); });
}

void Mailboxes::dropunbound(int parent)
{
    erasestart([&](const Message& m) { return m.boundtask == 0 && m.boundparent == parent; });
}

}  // namespace bbs
