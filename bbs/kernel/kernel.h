// The task kernel: tasks, mailboxes, node ports and the scheduling of the
// doors' calls (INT 21h 80h, INT 62h, INT 14h).
//
// Every call comes in as one interrupt from one task and is answered by one
// reply; the kernel may hold the reply (a receive on an empty mailbox, a
// yield, a pause, a status call on a full port). The kernel knows nothing of
// sockets or processes: a task reaches it through a TaskLink, so tests drive
// it with a fake link. Time is a clock of milliseconds behind a seam
// (setclock); the kernel keeps no tick of its own: it tells the host the
// earliest moment one of its held calls is due (setalarm), and the host calls
// expire() then. A wait counted in ticks ends on the ticks of a clock that
// runs on its own (every kTickMs of the kernel's clock, as the PC timer's
// did), so a pause of 1 ends within a tick and pauses made together end
// together. With nothing due (every door waiting for an event) no timer
// runs at all, so an idle board sleeps.
//
// Scheduling: a yield is answered only after everything else that was ready
// has been served (the arm step is posted behind it), and then at the first
// event that may concern the task: a key, a message, room or drained output
// on a port it watches, a carrier change, a completion word or task-table
// mark, a change in the node table (told by the arena where it is written).
// A door whose wait has a time-out may ask for its time with the timed yield
// (kFnTaskYieldWithin), answered at the first event or after that many
// ticks. A door written to the interface alone waits as its timed waits do:
// it tests its mailbox, reads the calendar time and yields; so a plain yield
// of a task whose last mailbox test (since its previous yield) found nothing
// is answered at the first event, or just after the calendar clock turns its
// next whole second, the first moment at which such a wait can find its time
// passed. It thus ends within its time-out and a second, at the cost of one
// wake-up a second while it waits. Any other plain yield, and the event yield
// (kFnTaskYieldEvent) of a wait that has no time-out, has no time bound: an
// idle board sleeps. An event that came since the task's
// last yield counts, so no wake-up is lost between a door's poll and its yield. A task that did work since its last
// yield (took a key, received or sent a message, wrote to a port) is busy, not
// polling: its yield is answered as soon as the others have been served, so
// a key is handled at once and a paste flows at full speed, while a door
// that only polled and found nothing sleeps until something happens.
//
// Extending: setkernelfunction / setportfunction replace or add the handler
// of one function code; sethostmail receives every message sent to mailbox
// 0 or to a node's host mailbox.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbs/kernel/arena.h"
#include "bbs/kernel/mailbox.h"
#include "bbs/kernel/port.h"
#include "platform/registers.h"

namespace bbs {

using platform::Registers;

inline constexpr int kTickMs = 55;           // the unit of a pause and of a timed yield
inline constexpr std::size_t kMaxMessage = kDataAreaSize;

// Bounds: what one node's tasks may hold of the host (kernel_rights.cpp).
inline constexpr int kTasksPerNode = 4;                     // a door and three children
inline constexpr std::size_t kMailboxMessages = 256;        // waiting on any one mailbox
inline constexpr std::size_t kMailboxBytes = 64 * 1024;
inline constexpr std::size_t kSentMessages = 64;            // a node's, waiting on other nodes' mailboxes
inline constexpr std::size_t kSentBytes = 16 * 1024;
inline constexpr std::size_t kMaxQueued = kMailboxMessages;

// What a refusal was about; each is logged once per task.
enum class Refusal : unsigned {
    DataArea,       // a far pointer or length outside the task's own data area
    Receive,        // a mailbox that is not the task's to read
    HostType,       // a message type only the host sends
    Forged,         // a typed line (type 1) that is no ready signal of the sender's node
    NoReader,       // a mailbox no task reads
    StartMessage,   // a start message that is not one
    MailboxFull,    // a mailbox, or the node's sent messages, at its bound
    Port,           // another node's port whose caller is not in a door
    Store,          // a store outside the own node's activity text
    Tasks,          // more tasks than a node may run
    Input,          // input given back that the task was not handed
};

// The way back to one task's process.
class TaskLink {
public:
    virtual ~TaskLink() = default;
    virtual void reply(const Registers& regs) = 0;
    // A link whose door takes keys with the answer to a yield or a port read
    // (platform/channel.h) says so, and is answered that way.
    virtual bool carrieskeys() const { return false; }
    virtual void replywithkeys(const Registers& regs, word port, const std::uint8_t* keys, std::size_t n)
    {
        (void)port;
        (void)keys;
        (void)n;
        reply(regs);
    }
};

enum class Hold { None, Busy, Yield, Pause, Receive, Status, Getc, Other };

struct Task {
    int number = 0;
    int node = -1;            // the node it serves, -1 none
    int parent = 0;           // the task that loaded it, 0 the host
    word mailbox = 0;
    word reads = 0;           // the mailbox it reads when not its own: a child reads its door's
    TaskLink* link = nullptr;
    Hold hold = Hold::None;
    Registers held;           // the call being held
    std::int64_t due = -1;    // when the held call is answered without an event (kernel clock, ms); -1 never
    bool armed = false;
    bool event = false;       // something that may concern it happened since its last yield
    bool worked = false;      // it took or gave data since its last yield
    bool watchesoutput = false;  // it waits for a port's output to drain or make room
    bool mailidle = false;    // a test of its own mailbox found nothing since its last yield
    bool inwatchers = false;  // listed among the kernel's output watchers
    int handed = -1;          // the port whose keys went with its last answer, -1 none
    std::vector<std::uint8_t> handedkeys;
    bool handedback = false;  // its frame gave back the ones it did not read
    int handfrom = -1;        // the port read the answer being made gave a byte of
    std::uint64_t call = 0;   // counts calls, so a posted step knows its call
    word lastsender = 0;      // the own mailbox of the task that sent the last message it received, 0 the host
    unsigned refused = 0;     // the kinds of refusal already logged (1 << Refusal)
};

class Kernel {
public:
    // A handler answers `regs` in place and returns true, or holds the call
    // (returns false) and answers later through answer().
    using Function = std::function<bool(Task&, Registers&)>;
    using HostMail = std::function<void(word mailbox, const Message&)>;
    using Poster = std::function<void(std::function<void()>)>;
    using Logger = std::function<void(const std::string&)>;
    using Clock = std::function<std::int64_t()>;                      // milliseconds, monotonic
    using Calendar = std::function<std::int64_t()>;                   // milliseconds since 1970, the doors' clock
    using Alarm = std::function<void(std::optional<std::int64_t>)>;   // the earliest due, or none
    // A ready signal passed from a task on one node to a task on another.
    using ReadySignal = std::function<void(int fromnode, int tonode)>;

    // `post` runs a step after everything already queued in the event loop.
    Kernel(Arena& arena, Poster post);

    Arena& arena() { return arena_; }
    Mailboxes& mailboxes() { return mail_; }
    Port& port(int node) { return ports_.at(static_cast<std::size_t>(node)); }
    int nodecount() const { return arena_.nodecount(); }
    static word taskmailbox(int task) { return static_cast<word>(kTaskMailboxBase + task); }
    static word nodemailbox(int node) { return static_cast<word>(kNodeMailboxBase + node); }
    bool isnodemailbox(word mb) const { return mb >= kNodeMailboxBase && mb < kNodeMailboxBase + nodecount(); }

    void sethostmail(HostMail h) { hostmail_ = std::move(h); }
    void setlogger(Logger l) { log_ = std::move(l); }
    void setreadysignal(ReadySignal r) { readysignal_ = std::move(r); }
    void setkernelfunction(std::uint8_t code, Function f) { kernelfns_[code] = std::move(f); }
    void setportfunction(std::uint8_t code, Function f) { portfns_[code] = std::move(f); }
    // The clock (the steady clock unless set) and who is told when the
    // earliest held call falls due: the host arms one timer for it, and
    // calls expire() when it fires (early or late calls are harmless).
    void setclock(Clock c) { clock_ = std::move(c); }
    void setalarm(Alarm a);
    // The calendar clock the doors read (the system's unless set): a bounded
    // yield is answered just after its next whole second.
    void setcalendar(Calendar c) { calendar_ = std::move(c); }
    std::optional<std::int64_t> nextdue() const;
    std::int64_t now() const { return clock_(); }

    // Tasks. createtask takes the lowest free number after the last one
    // given, so a number is not reused at once; 0 when the table is full or
    // the node runs kTasksPerNode tasks already (roomfortask).
    int createtask(int node, int parent, TaskLink* link);
    bool roomfortask(int node) const;
    int tasksonnode(int node) const;
    void setlink(int task, TaskLink* link);
    void endtask(int task);
    Task* task(int number);
    const std::map<int, Task>& tasks() const { return tasks_; }

    // Bytes a task's transport kept for `port` and sent behind its next frame
    // (platform/channel.h); handed to the port before that frame's call.
    void portwrite(int task, word port, const std::uint8_t* bytes, std::size_t n);

    // A store a task's transport sent for a write outside its own data area
    // (platform/channel.h), applied only where the task may write (its own
    // node's activity text): the answer's AX, 1 stored and 0 refused; nullopt
    // when it came while a call of the task was held (the protocol broken).
    std::optional<word> checkedstore(int task, std::uint32_t at, const std::uint8_t* bytes, std::size_t n);

    // One call from a task. A task whose call is still held that calls again
    // breaks the protocol: false, and the caller closes its channel.
    // `flags` are the frame's (platform/channel.h: what the door did since
    // its last frame).
    bool interrupt(int task, std::uint8_t vector, const Registers& regs, std::uint8_t flags = 0);
    // Answers a held call.
    void answer(Task& t, const Registers& regs);

    // Messages from the host (sender 0). To mailbox 1: bound to `boundtask`.
    // False (and dropped) when the mailbox is at its bound; an order to
    // leave (type 8) always goes.
    bool post(word mailbox, std::vector<std::uint8_t> bytes, int boundtask = 0);
    bool post(word mailbox, const void* bytes, std::size_t n, int boundtask = 0);

    // Events.
    void portevent(int node);          // anything: input, room, drained; every task of the node is told
    void portinput(int node);          // input came: only the holder is told
    void portdrained(int node);        // output drained or room came: only tasks waiting for it
    void carrierchanged(int node);     // a caller came or went
    void notify(int task);             // a completion word or mark set for it
    void notifyall();
    // Answers every held call whose time has come (pauses, timed yields,
    // status calls waiting for room).
    void expire();

private:
    void publishmail(const Task& t);
    void install();
    bool dispatch(Task& t, std::uint8_t vector, Registers& regs);
    bool send(Task& t, Registers& regs);
    bool receive(Task& t, Registers& regs);
    bool deliver(Task& t);             // a held receive, when a message is there
    void arrived(word mailbox);
    void mark(Task& t);
    void watchoutput(Task& t);
    void listwatcher(Task& t);
    void answerstatus(Task& t, Port& p);
    void answergetc(Task& t, Port& p);
    void returnkeys(Task& t, word port, std::size_t n);
    void refuse(Task& t, Refusal kind, const std::string& why);
    bool validport(const Registers& r) const;
    void holdfor(Task& t, std::int64_t ticks);
    void holduntil(Task& t, std::int64_t at);
    std::int64_t nextcalendarsecond() const;
    void rearm();
    void nodetablechanged();

    // Rights and bounds (kernel_rights.cpp).
    bool mayreceive(const Task& t, word mailbox) const;
    bool maysend(Task& t, word mailbox, const Message& m);
    bool maywriteport(Task& t, int port);
    bool withinbounds(word mailbox, std::size_t bytes) const;
    const Task* owner(word mailbox) const;

    Arena& arena_;
    Poster post_;
    Mailboxes mail_;
    std::vector<Port> ports_;
    std::map<int, Task> tasks_;
    // Tasks on each node, kept as tasks come and go: a door's every write to
    // its partner's port asks whether a door runs there.
    std::vector<int> nodetasks_;
    int lasttask_ = 0;
    HostMail hostmail_;
    Logger log_;
    ReadySignal readysignal_;
    std::array<Function, 256> kernelfns_;
    std::array<Function, 256> portfns_;
    Clock clock_;
    Calendar calendar_;
    Alarm alarm_;
    std::optional<std::int64_t> alarmat_;   // what the alarm was last told
    bool duechanged_ = false;               // a call was given a due since the alarm was told
    bool nodechangeposted_ = false;
    std::vector<int> outputwatchers_;  // tasks holding a status call or watching output drain
};

}  // namespace bbs
