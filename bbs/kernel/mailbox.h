// The kernel's mailboxes: FIFO queues of byte messages, each message with the
// task that sent it.
//
// Mailbox 1 is shared by every task that is starting, so two doors starting
// at once could take each other's start message. Each message posted there is
// therefore bound to the one task it is for: the host binds its own posts to
// the door it has spawned; a task's post is bound to that task's next child
// (bound for good once the child has a number). Only the bound task sees or
// receives it, and a bound message whose task ends, or whose load fails, is
// dropped, so mailbox 1 never clogs.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "protocol/codes.h"
#include "protocol/words.h"

namespace bbs {

inline constexpr word kNodeMailboxBase = 2;     // host mailbox of node n: 2 + n
inline constexpr word kTaskMailboxBase = 100;   // mailbox of task t: 100 + t
inline constexpr int kHostTask = 0;        // the sender number of the host itself

struct Message {
    std::vector<std::uint8_t> bytes;
    int sender = kHostTask;
    int boundtask = 0;     // mailbox 1: the task this start message is for (0: not yet known)
    int boundparent = 0;   // mailbox 1: the task whose next child it is for
    int charged = -1;      // the node whose tasks sent it to another node's mailbox, -1 none
};

// What waits: messages and their bytes.
struct MailUsage {
    std::size_t messages = 0;
    std::size_t bytes = 0;
};

class Mailboxes {
public:
    void post(word mailbox, Message m);
    // The next message `task` may take from `mailbox`, or null.
    const Message* peek(word mailbox, int task) const;
    std::optional<Message> take(word mailbox, int task);
    bool pending(word mailbox, int task) const { return peek(mailbox, task) != nullptr; }
    bool empty(word mailbox) const;
    std::size_t count(word mailbox) const;
    void drop(word mailbox);
    // What waits on `mailbox`; what the tasks of `node` sent that waits on
    // mailboxes of other nodes.
    MailUsage usage(word mailbox) const;
    MailUsage sent(int node) const;
    // Start messages: bind a parent's unbound posts to its child, or drop
    // everything bound to (or waiting for a child of) `task`.
    void bindchild(int parent, int child);
    void dropstart(int task);
    void dropunbound(int parent);

private:
    static bool visible(word mailbox, const Message& m, int task);
    void tally(word mailbox, const Message& m, bool in);
    template <class Pred>
    void erasestart(Pred pred);
    std::map<word, std::deque<Message>> boxes_;
    std::map<word, MailUsage> usage_;
    std::map<int, MailUsage> sent_;
};

}  // namespace bbs
