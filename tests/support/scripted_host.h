// A scripted host for unit tests: answers, in-process, every kernel call, port
// call and the presence query that the door and the host interface make, over
// the test transport's local arena. No threads, no sleeps: whatever the host
// would do "meanwhile" a test does in a hook run at a yield, a pause, or a
// receive on an empty mailbox.
//
// Usage:
//
//   testhost::ScriptedHost host({.nodecount = 4, .node = 1});
//   host.setname(1, "Alice");  host.setansi(1, 1);
//   host.setname(2, "Bob");    host.setstatus(2, 6);  host.setactivity(2, "CChat");
//   host.setdoormailbox(2, host.mailboxof(2));
//   host.attach();                        // posts the start message, runs hostattach(),
//                                         // then clears the log, sends and counters
//   host.type(1, "y");                    // keys waiting on node 1's port
//   host.onidle = [&] { host.posttext(host.ownmailbox(), 1, 0, "bob"); };
//   host.onyield(3, [&] { host.setcarrier(2, false); });
//   int status = testhost::runtoend([] { doormain(); });   // ProcessEnded caught
//   EXPECT_EQ(host.output(1), "...");     // bytes the door wrote to node 1's port
//   EXPECT_EQ(host.texts(), (std::vector<std::string>{"Initializing...\r"}));
//   EXPECT_EQ(host.sentto(host.mailboxof(2)).at(0).text(), "CC==1");
//
// Mailboxes are FIFO queues of byte messages. mailsend copies the bytes at the
// call and records them (sent(), sentto(), texts()); it queues nothing: a test
// answers a request in onsend or a hook. mailreceive copies at most CX bytes,
// a cut message ends in NUL in its last byte. A receive (or a portgetc) with
// nothing to give calls onidle once; if there is still nothing, it throws
// ScriptFailure, so a door that would wait forever fails its test instead of
// hanging it. A type-33 request is completed after `longtextyields` yields
// (its text is recorded in texts() at the send).
//
// The clock is the host's `now` (advance() moves it); the end of the process
// throws ProcessEnded{status}.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hostif/dataarea.h"
#include "platform/registers.h"
#include "platform/test_transport.h"
#include "protocol/records.h"

namespace testhost {

using platform::Registers;

// Thrown by the end handler in place of ending the process.
struct ProcessEnded {
    int status;
};

// A script that cannot go on (a wait nothing will ever end).
struct ScriptFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `body` until the process ends; returns the exit status. A body that
// returns instead fails the test and gives -1.
int runtoend(const std::function<void()>& body);

// One interrupt as the door issued it and as the host answered it.
struct Call {
    std::uint8_t vector;
    Registers in;
    Registers out;
    std::uint8_t ah() const { return platform::high(in.ax); }
};

// One message a task sent.
struct Sent {
    word mailbox;
    std::vector<std::uint8_t> bytes;
    word type() const;
    word arg() const;
    word wordat(std::size_t offset) const;
    std::string text() const;   // from offset 4 to the NUL (or the end)
};

struct Port {
    std::deque<std::uint8_t> input;
    std::string output;         // every byte written, in order
    bool carrier = true;
    bool room = true;
    bool empty = true;
    word getcah = 0;            // AH that function 02h leaves (the door must clear it)
};

struct Options {
    word nodecount = 4;
    word node = 1;              // the node the door under test runs on
    std::uint16_t dataseg = 0x3000;
};

class ScriptedHost {
public:
    // Table layout in the arena (paragraph segments).
    static constexpr std::uint16_t kNodeTableSeg = 0x2000;
    static constexpr std::uint16_t kUserTableSeg = 0x2200;
    static constexpr std::uint16_t kTaskTableSeg = 0x2C00;

    explicit ScriptedHost(Options options = {});
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;
    ~ScriptedHost();

    platform::RealMemory& mem() { return transport_.arena(); }
    std::uint16_t dataseg() const { return transport_.dataseg(); }
    word nodecount() const { return options_.nodecount; }
    word node() const { return options_.node; }

    // Mailbox numbers this host hands out: the door task on node n receives
    // on mailboxof(n); the host's mailbox for node n is hostmailboxof(n).
    static word mailboxof(word node) { return static_cast<word>(40 + node); }
    static word hostmailboxof(word node) { return static_cast<word>(2 + node); }
    word ownmailbox() const { return mailboxof(options_.node); }
    word hostmailbox() const { return hostmailboxof(options_.node); }

    // --- start and attach
    StartupMessage startupmessage(word type = kStart) const;
    void poststartup(word type = kStart);
    // Posts the start message, runs hostattach() and forgets everything the
    // attach did (log, sends, counters), so a test sees only its own calls.
    word attach();
    void clear();

    // --- mailboxes
    // `from`: the own mailbox of the task that sent it, as mailsender() answers
    // it once received; 0 the host.
    void post(word mailbox, std::vector<std::uint8_t> bytes, word from = 0);
    void post(word mailbox, const void* bytes, std::size_t n);
    void postwords(word mailbox, std::initializer_list<word> words);   // e.g. {8}, {1, 5}
    void posttext(word mailbox, word type, word arg, std::string_view text);  // text + NUL
    std::size_t pending(word mailbox) const;
    const std::vector<Sent>& sent() const { return sent_; }
    std::vector<Sent> sentto(word mailbox) const;
    // Texts of type-1 messages to mailbox 0 and of type-33 requests, in order;
    // with a node, only those shown to that node.
    std::vector<std::string> texts(std::optional<word> node = {}) const;
    std::function<void()> onidle;
    std::function<void(const Sent&)> onsend;
    word sendax = 0;            // AX of the answer to a mailsend
    int receiveretries = 0;     // answer FFFEh to the next receives this often
    int longtextyields = 1;     // yields after a type-33 send until it is completed

    // --- yields and pauses
    int yields = 0;
    std::vector<word> asked;    // the ticks each timed yield asked for, in order
    int eventyields = 0;        // of them, event yields (1Bh): those no clock answers
    int pauses = 0;
    std::vector<word> pausecounts;
    void onyield(int nth, std::function<void()> hook) { yieldhooks_[nth] = std::move(hook); }
    void onpause(int nth, std::function<void()> hook) { pausehooks_[nth] = std::move(hook); }
    std::function<void()> everyyield;
    std::function<void()> everypause;

    // --- ports
    Port& port(word node) { return ports_[node]; }
    void type(word node, std::string_view keys);
    std::string output(word node) { return ports_[node].output; }
    void setcarrier(word node, bool up) { ports_[node].carrier = up; }

    // --- the interrupt log
    const std::vector<Call>& log() const { return log_; }
    std::vector<Call> calls(std::uint8_t vector) const;
    std::vector<Call> calls(std::uint8_t vector, std::uint8_t ah) const;
    // A test's own answer, consulted first; return true when it answered.
    std::function<bool(std::uint8_t vector, Registers& regs)> answer;

    // --- presence and the attach calls
    word presentax = 0x1956;
    word presentbx = 1;
    word taskid = 7;
    FarPtr tasktable() const { return platform::farptr(kTaskTableSeg, 0); }

    // --- node and user tables
    FarPtr nodetable() const { return platform::farptr(kNodeTableSeg, 0); }
    FarPtr usertable() const { return platform::farptr(kUserTableSeg, 0); }
    FarPtr noderecord(word node) const { return nodetable() + node * sizeof(NodeRecord); }
    FarPtr userrecord(word node) const { return usertable() + node * sizeof(UserRecord); }
    void setname(word node, std::string_view name);
    void setstatus(word node, word status);
    void setactivity(word node, std::string_view text);
    void setansi(word node, word ansi);
    void sethidden(word node, word hidden);
    void setdoormailbox(word node, word mailbox);
    void setscreenwidth(word node, word width);
    void setscreenheight(word node, word height);
    void setchatlayout(word node, word layout);
    std::string activity(word node);
    word status(word node);

    // --- the clock
    std::int32_t now = 1'000'000;
    void advance(std::int32_t seconds) { now += seconds; }

    static constexpr word kStart = 7;
    static constexpr word kLeave = 8;

private:
    void handle(std::uint8_t vector, Registers& regs);
    void kernel(Registers& regs);
    void portcall(Registers& regs);
    void yield();
    void pause(word count);
    void receive(Registers& regs);
    void send(const Registers& regs);
    void idle();

    Options options_;
    platform::TestTransport transport_;
    struct Posted {
        std::vector<std::uint8_t> bytes;
        word from = 0;
    };
    std::map<word, std::deque<Posted>> mailboxes_;
    word lastsender_ = 0;
    std::map<word, Port> ports_;
    std::vector<Sent> sent_;
    std::vector<std::string> texts_;
    std::vector<std::vector<word>> textnodes_;
    std::vector<Call> log_;
    std::map<int, std::function<void()>> yieldhooks_;
    std::map<int, std::function<void()>> pausehooks_;
    struct LongText {
        FarPtr completion;
        int yieldsleft;
    };
    std::vector<LongText> longtexts_;
};

}  // namespace testhost
