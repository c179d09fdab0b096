// The tasks' mailboxes as the kernel serves them: sending, receiving, the
// wait for mail, the host's own posts, and the mirror of each task's mailbox
// that its door reads instead of asking.
#include <algorithm>
#include <string>

#include "bbs/kernel/kernel.h"
#include "protocol/records.h"

namespace bbs {

using platform::farptr;

void Kernel::publishmail(const Task& t)
{
    auto& m = arena_.taskmirror(t.number);
    platform::publishword(m.mailbox, t.mailbox);
    platform::publishword(m.pending, static_cast<std::uint16_t>(std::min<std::size_t>(mail_.count(t.mailbox), 0xFFFF)));
}

bool Kernel::send(Task& t, Registers& r)
{
    word mb = r.dx;
    FarPtr src = farptr(r.ds, r.si);
    std::size_t n = r.cx;
    if (n > kMaxMessage || !Arena::indataarea(t.number, src, static_cast<std::uint32_t>(n))) {
        refuse(t, Refusal::DataArea, "message of " + std::to_string(n) + " bytes outside the task's data area");
        r.ax = 0;
        return true;
    }
    Message m;
    m.bytes.resize(n);
    arena_.mem().copyout(m.bytes.data(), src, n);
    m.sender = t.number;
    t.worked = true;
    r.ax = 1;
    if (mb == kMailboxHost || isnodemailbox(mb)) {
        // The host's requests are handled at the call, so an answer (a port
        // handed over, a completion) is in place before the door goes on.
        if (hostmail_) hostmail_(mb, m);
        return true;
    }
    if (!maysend(t, mb, m)) {
        r.ax = 0;
        return true;
    }
    if (mb == kMailboxStart) {
        // A task's next start message replaces one it posted before.
        mail_.dropunbound(t.number);
        m.boundparent = t.number;
    }
    int to = -1;
    if (const Task* o = mb == kMailboxStart ? nullptr : owner(mb); o && o->node != t.node) {
        m.charged = t.node;
        // maysend let only the ready signal of the sender's node pass as a type 1.
        if (m.bytes.size() >= 2 && m.bytes[0] == 1 && m.bytes[1] == 0) to = o->node;
    }
    mail_.post(mb, std::move(m));
    arrived(mb);
    if (to >= 0 && readysignal_) readysignal_(t.node, to);
    return true;
}

bool Kernel::receive(Task& t, Registers& r)
{
    FarPtr dst = farptr(r.ds, r.si);
    if (!Arena::indataarea(t.number, dst, r.cx)) {
        refuse(t, Refusal::DataArea, "receive buffer of " + std::to_string(r.cx) + " bytes outside the task's data area");
        r.ax = 0;
        return true;
    }
    if (!mayreceive(t, r.dx)) {
        refuse(t, Refusal::Receive, "mailbox " + std::to_string(r.dx) + " is not its own to test or read");
        r.ax = 0;
        return true;
    }
    t.hold = Hold::Receive;
    t.held = r;
    if (deliver(t)) return false;  // answered inside deliver
    return false;
}

bool Kernel::deliver(Task& t)
{
    const Registers& r = t.held;
    auto m = mail_.take(r.dx, t.number);
    if (!m) return false;
    // A task that loads a child waits for mailbox 1 to empty before it posts
    // its next start message: taking one is its event.
    if (r.dx == kMailboxStart) notifyall();
    // A child reads its door's mailbox: the count is its owner's.
    if (r.dx >= kTaskMailboxBase)
        if (const Task* owner = task(r.dx - kTaskMailboxBase); owner && owner->mailbox == r.dx) publishmail(*owner);
    std::size_t n = std::min<std::size_t>(m->bytes.size(), r.cx);
    FarPtr dst = farptr(r.ds, r.si);
    if (n) arena_.mem().copyin(dst, m->bytes.data(), n);
    // A message cut to the receiver's limit still ends in a NUL.
    if (n < m->bytes.size() && n > 0) arena_.mem().pokeb(dst + static_cast<std::uint32_t>(n - 1), 0);
    // Who sent it, for the door that must tell a partner's message from a
    // typed line with the same words (a task's mailbox is its name to doors).
    const Task* from = m->sender == kHostTask ? nullptr : task(m->sender);
    t.lastsender = from ? from->mailbox : 0;
    Registers out = r;
    out.ax = static_cast<word>(n);
    t.worked = true;
    answer(t, out);
    return true;
}

void Kernel::arrived(word mb)
{
    std::vector<int> numbers;
    for (auto& [n, t] : tasks_) numbers.push_back(n);
    for (int n : numbers) {
        Task* t = task(n);
        if (!t) continue;
        if (t->mailbox == mb) publishmail(*t);
        if (t->hold == Hold::Receive && t->held.dx == mb) {
            deliver(*t);
            continue;
        }
        if (mail_.pending(mb, n) && (t->mailbox == mb || mb == kMailboxStart || mb < kTaskMailboxBase)) mark(*t);
    }
}

bool Kernel::post(word mailbox, const void* bytes, std::size_t n, int boundtask)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return post(mailbox, std::vector<std::uint8_t>(p, p + n), boundtask);
}

bool Kernel::post(word mailbox, std::vector<std::uint8_t> bytes, int boundtask)
{
    // Answers and typed lines for a door that does not read them stop at the
    // mailbox's bound; an order to leave is never lost.
    const bool leave = bytes.size() >= 2 && bytes[0] == 8 && bytes[1] == 0;
    if (!leave && !withinbounds(mailbox, bytes.size())) return false;
    Message m;
    m.bytes = std::move(bytes);
    m.sender = kHostTask;
    m.boundtask = boundtask;
    mail_.post(mailbox, std::move(m));
    arrived(mailbox);
    return true;
}

}  // namespace bbs
