// What a task may do, and how much of the host it may hold: the kernel's
// rights and bounds, each in one function, applied where the calls are
// served (kernel_services.cpp, kernel_mail.cpp).
//
// Rights, from the sender the kernel records:
//   - a task tests and receives only mailboxes it owns: its own, for a child
//     the mailbox of the door whose start message it attached with, and
//     mailbox 1, where it sees only the start message bound to it;
//   - the message types only the host sends (answers, the re-signal, the
//     order to leave) never come from a task, and a typed line (type 1) is
//     the host's too: to another node's task, type 1 carries only the ready
//     signal "CC==n", n the sender's own node (within a node, a door may
//     post itself a line);
//   - a task sends only to mailboxes some task reads, and on mailbox 1 only
//     a start message (one waiting per task: a later one replaces it);
//   - a task writes its own node's port, and another node's port only while
//     a task runs there (its caller is in a door), never to a caller at the
//     logon, password or host prompt;
//   - a task's one store into the shared tables is its own node's activity
//     text.
// Bounds, per node: kTasksPerNode tasks; on every mailbox kMailboxMessages
// messages and kMailboxBytes bytes; what a node's tasks sent that waits on
// other nodes' mailboxes, kSentMessages and kSentBytes.
#include <algorithm>
#include <string>

#include "bbs/kernel/kernel.h"
#include "protocol/records.h"

namespace bbs {

namespace {

// Types of the host's messages to doors: a typed line (1) is also what doors
// send each other, so it is not among them.
bool hostonlytype(word type)
{
    switch (type) {
    case 3:   // the re-signal of a ready wait
    case 5:   // answers: online callers,
    case 6:   //   the load word,
    case 8:   // the order to leave
    case 9:   //   the terminal type,
    case 11:  //   the BBS's name
        return true;
    default:
        return false;
    }
}

// A ready signal from a door on `node`: the text "CC==node", NUL-ended or
// ending with the message.
bool readysignal(const Message& m, int node)
{
    const std::string want = "CC==" + std::to_string(node);
    if (m.bytes.size() < 4 + want.size()) return false;
    const auto* text = m.bytes.data() + 4;
    const std::size_t room = m.bytes.size() - 4;
    const std::size_t n = std::find(text, text + room, std::uint8_t{0}) - text;
    return std::string(text, text + n) == want;
}

// Which field of a node record an offset falls in, for the log.
std::string nodefield(std::uint32_t offset)
{
    if (offset < offsetof(NodeRecord, host2)) return "status";
    if (offset >= offsetof(NodeRecord, ansi) && offset < offsetof(NodeRecord, host20)) return "ansi";
    if (offset >= offsetof(NodeRecord, doormailbox) && offset < offsetof(NodeRecord, host24)) return "door mailbox";
    if (offset >= offsetof(NodeRecord, activity) && offset < offsetof(NodeRecord, hidden)) return "activity";
    if (offset >= offsetof(NodeRecord, hidden) && offset < offsetof(NodeRecord, host64)) return "hidden";
    return "host bytes at +" + std::to_string(offset);
}

}  // namespace

const Task* Kernel::owner(word mailbox) const
{
    for (const auto& [n, t] : tasks_)
        if (t.mailbox == mailbox) return &t;
    return nullptr;
}

int Kernel::tasksonnode(int node) const
{
    return node >= 0 && node < static_cast<int>(nodetasks_.size()) ? nodetasks_[static_cast<std::size_t>(node)] : 0;
}

bool Kernel::roomfortask(int node) const { return node < 0 || tasksonnode(node) < kTasksPerNode; }

bool Kernel::mayreceive(const Task& t, word mailbox) const
{
    return mailbox == t.mailbox || (t.reads != 0 && mailbox == t.reads) || mailbox == kMailboxStart;
}

bool Kernel::withinbounds(word mailbox, std::size_t bytes) const
{
    const MailUsage u = mail_.usage(mailbox);
    return u.messages < kMailboxMessages && u.bytes + bytes <= kMailboxBytes;
}

bool Kernel::maysend(Task& t, word mailbox, const Message& m)
{
    const word type = m.bytes.size() >= 2 ? static_cast<word>(m.bytes[0] | (m.bytes[1] << 8)) : 0;
    if (hostonlytype(type)) {
        refuse(t, Refusal::HostType, "a message of type " + std::to_string(type) + " to mailbox " +
                                         std::to_string(mailbox) + ": only the host sends that type");
        return false;
    }
    const Task* o = owner(mailbox);
    if (type == 1 && o && o->node != t.node && !readysignal(m, t.node)) {
        refuse(t, Refusal::Forged, "a type-1 message to mailbox " + std::to_string(mailbox) +
                                       " that is not the ready signal of its own node (\"CC==" +
                                       std::to_string(t.node) + "\"): typed lines come only from the host");
        return false;
    }
    if (mailbox == kMailboxStart) {
        if (m.bytes.size() > sizeof(StartupMessage) || type != 7) {
            refuse(t, Refusal::StartMessage, "a message on mailbox 1 that is not a start message of type 7");
            return false;
        }
        return true;  // one per task, bound to its child: replaced, not added
    }
    if (!o) {
        // A task mailbox whose task has gone is an ordinary end of a chat;
        // any other number is a mailbox nobody ever reads.
        if (mailbox < kTaskMailboxBase)
            refuse(t, Refusal::NoReader, "mailbox " + std::to_string(mailbox) + " is read by no task");
        return false;
    }
    bool full = !withinbounds(mailbox, m.bytes.size());
    if (!full && o->node != t.node) {
        const MailUsage sent = mail_.sent(t.node);
        full = sent.messages >= kSentMessages || sent.bytes + m.bytes.size() > kSentBytes;
    }
    if (full) {
        refuse(t, Refusal::MailboxFull, "mailbox " + std::to_string(mailbox) +
                                            " is full, or so much the node sent waits unread");
        return false;
    }
    return true;
}

bool Kernel::maywriteport(Task& t, int port)
{
    if (port == t.node || tasksonnode(port) > 0) return true;
    refuse(t, Refusal::Port, "a write to the port of node " + std::to_string(port) +
                                 ", whose caller is not in a door");
    return false;
}

std::optional<word> Kernel::checkedstore(int number, std::uint32_t at, const std::uint8_t* bytes, std::size_t n)
{
    Task* t = task(number);
    if (!t || t->hold != Hold::None) return std::nullopt;
    const std::uint32_t nodes = platform::linear(arena_.nodetable());
    const std::uint32_t size = static_cast<std::uint32_t>(nodecount()) * sizeof(NodeRecord);
    std::string what;
    if (at >= nodes && at < nodes + size) {
        const auto record = static_cast<int>((at - nodes) / sizeof(NodeRecord));
        const std::uint32_t offset = (at - nodes) % sizeof(NodeRecord);
        const std::uint32_t text = offsetof(NodeRecord, activity);
        if (record == t->node && offset >= text && arena_.storeactivity(record, offset - text, bytes, n)) return 1;
        what = "node " + std::to_string(record) + "'s " + nodefield(offset);
        if (record == t->node && nodefield(offset) == "activity") what += " past its end";
    } else if (at >= platform::linear(arena_.usertable()) && at < platform::linear(arena_.tasktable())) {
        what = "the user table";
    } else if (at >= platform::linear(arena_.tasktable()) && at < kMirrorSeg * 16u) {
        what = "the task table";
    } else if (at >= kMirrorSeg * 16u && at < kDataAreaSeg * 16u) {
        what = "the port and task mirrors";
    } else if (at >= kDataAreaSeg * 16u) {
        what = "the data area of task " + std::to_string((at - kDataAreaSeg * 16u) / kDataAreaSize + 1);
    } else {
        what = "address " + std::to_string(at);
    }
    refuse(*t, Refusal::Store, "a store of " + std::to_string(n) + " bytes into " + what +
                                   "; a task stores only its own node's activity text");
    return 0;
}

}  // namespace bbs
