// The stand-in host: one single-threaded event loop that owns the arena, the
// task kernel, the nodes with their callers, and the doors.
//
// Where further parts hook in (register them in modules.cpp, installmodules):
//   - Requests a door sends to mailbox 0 or to its node's host mailbox:
//       host.requests().add(type, handler)      (bbs/door_requests.cpp has the core ones)
//     A handler gets the Request (sender task, its node, the mailbox, the
//     bytes); host.refuse(request, why) logs a refusal. Replies go with
//     host.kernel().post(mailbox, bytes).
//   - Kernel and port function codes (child tasks: 0Dh, 0Eh, 0Fh, 13h):
//       host.kernel().setkernelfunction(code, fn) / setportfunction(code, fn)
//     doors().spawn() starts a program as a task (a child: parent = the
//     loading task); a start message a task posts on mailbox 1 is bound to its next
//     child with host.kernel().mailboxes().bindchild(parent, child).
//   - Logon: setpasswordstep() installs the step between the name and the
//     ANSI question (bbs/logon.cpp); ask() puts a question to a caller.
//   - Prompt commands: addcommand().
//   - What is remembered of a user's terminal: setterminalmemory().
//   - The terminal type a caller's client reported: node(n).ttype.
#pragma once
#include "bbs/net.h"
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bbs/callers/address_gate.h"
#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/callers/lineeditor.h"
#include "bbs/options.h"
#include "bbs/callers/rate_window.h"
#include "bbs/tasks/doors.h"
#include "bbs/callers/telnet.h"
#include "bbs/callers/terminal.h"
#include "bbs/callers/terminal_prefs.h"

namespace bbs {

class Host;

inline constexpr const char* kActivityLogon = "Logging on";
inline constexpr const char* kActivityPrompt = "Main menu";
inline constexpr const char* kActivityDoor = "a door";  // reads "Bob in a door" in a list

// What other callers can pile up for a caller who is in a door: lines typed
// for a door that does not read them (past these the caller's further keys
// wait unread, in the connection), notices kept until it lets them in.
inline constexpr std::size_t kDoorLinesKept = kMaxQueued;
inline constexpr std::size_t kNoticesKept = 200;
inline constexpr const char* kNoticesLost = "More notices came than could be kept.";
// A caller whose output queue is past this does not read: notices for it are
// dropped (and counted) rather than cutting it off for what others sent.
inline constexpr std::size_t kNoticeDropBound = kOutputBound / 2;
// Pages and messages a caller may send: --message-rate in this window.
inline constexpr std::chrono::seconds kMessageWindow{10};

class SignIn;

struct Node {
    explicit Node(asio::io_context& io, int n) : number(n), idle(io), logon(io) {}
    int number;
    std::unique_ptr<Terminal> conn;     // the caller's connection, through its terminal layer
    LineEditor editor;
    std::string prompt;                 // the question or prompt now shown
    std::function<void(const std::string&)> online;  // what a finished line does, when no door runs
    bool atprompt = false;              // at the main prompt: notices show at once
    bool loggedon = false;
    int door = 0;                       // task number of the running door
    bool noticesallowed = false;        // the running door let notices through
    std::deque<std::string> notices;    // kept while in a door
    std::string ttype;
    TerminalPrefs terminal;             // what is known of the user's terminal
    TerminalPrefs recalled;             // what the user base holds of it
    std::uint64_t readywait = 0;        // counts ready-wait requests, so a stale answer is dropped
    std::vector<std::uint8_t> held;     // keys read from the caller with no room yet (not reading meanwhile)
    asio::steady_timer idle;
    // One of each wait a door can ask for: a repeated request replaces the earlier.
    asio::steady_timer resignal{idle.get_executor()};   // the ready wait's re-signal
    asio::steady_timer drainwait{idle.get_executor()};  // a wide call's wait for the output to drain
    asio::steady_timer logon;           // hangs up a logon that takes too long
    std::chrono::steady_clock::time_point lastkey;  // the caller's last byte
    bool idlewarned = false;
    std::size_t dropped = 0;            // notices dropped while the caller did not read
    RateWindow messages{0, kMessageWindow};  // the pages and messages this caller sent
    std::uint64_t visit = 0;            // counts connections, so a stale timer is passed over
    AddressGate::Pass admission;        // the connection's place in its address's count
    std::string address;                // where the caller comes from (no port)
    std::string peer;                   // the same with the port, for the log
    std::chrono::steady_clock::time_point connected;  // the visit's start
    std::string closing;                // why the host closes the connection, for the log
};

struct Request {
    word mailbox;
    int sender;                         // task number
    int node;                           // the sender's node, -1 none
    const Message& message;
    word type() const;
    word arg() const;
    std::span<const std::uint8_t> bytes() const { return message.bytes; }
    // The text behind the two header words, up to its NUL or the end.
    std::string text() const;
};

// Each request type with the fewest bytes it takes: a shorter request is
// refused at the dispatch, so a handler reads what it was registered for.
class RequestTable {
public:
    using Handler = std::function<void(Host&, const Request&)>;
    struct Entry {
        std::size_t least = 0;
        Handler handler;
    };
    void add(word type, std::size_t least, Handler h) { handlers_[type] = Entry{least, std::move(h)}; }
    const Entry* find(word type) const;

private:
    std::map<word, Entry> handlers_;
};

// The step between the name and the ANSI question: call done(name) with the
// name as the user base spells it to go on (it claims the name), retry() to
// ask for the name again.
using LogonStep = std::function<void(Host&, Node&, const std::string& name,
                                     std::function<void(const std::string&)> done, std::function<void()> retry)>;
using Command = std::function<void(Host&, Node&, const std::string& args)>;

class Host {
public:
    Host(asio::io_context& io, Options options);
    ~Host();

    // Binds and starts accepting; returns the real endpoint.
    asio::ip::tcp::endpoint listen();
    // A new caller on any kind of connection: takes the lowest free node and
    // attaches the connection `make` builds with the node's handlers, then
    // starts it and the logon. nullptr (logged) when no node is free or the
    // host is stopping; the caller's transport then says so in its own way.
    // Every kind of connection first asks gate().admit(address) and hands the
    // Pass in here; the node keeps it while the connection lives.
    using ConnectionFactory = std::function<std::unique_ptr<Connection>(Connection::Handlers)>;
    Node* attach(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission = {});
    AddressGate& gate() { return gate_; }
    // SIGINT/SIGTERM: type 8 to every door, goodbye to every caller, then
    // `done` once doors and callers are gone (at most a few seconds).
    void shutdown(std::function<void()> done);

    asio::io_context& io() { return io_; }
    const Options& options() const { return options_; }
    Arena& arena() { return arena_; }
    Kernel& kernel() { return kernel_; }
    RequestTable& requests() { return requests_; }
    Node& node(int n) { return *nodes_.at(static_cast<std::size_t>(n)); }
    int nodecount() const { return static_cast<int>(nodes_.size()); }
    int nodeoftask(int task);

    // Logging of refusals: once per task and request type, so a door that
    // repeats a refused request does not flood the sysop's log.
    void refuse(const Request& r, const std::string& why);

    // Output to a caller. showtext turns each "\r" into CR LF (texts that
    // doors send through the host); a text from another node's door
    // (`interjected`) or to a caller at the prompt goes on its own line, as a
    // notice does. notify shows a notice, or keeps it while the caller is in
    // a door that has not allowed notices; interject shows a text on its own
    // line at once and redraws the prompt and what the caller had typed.
    void write(int node, std::string_view bytes);
    void showtext(int node, std::string_view doortext, bool interjected = false);
    void notify(int node, const std::string& text);
    void interject(int node, const std::string& text);
    void flushnotices(int node);

    // Questions and the prompt.
    void ask(Node& n, const std::string& prompt, std::function<void(const std::string&)> online, bool masked = false);
    void showprompt(Node& n);
    void addcommand(const std::string& name, const std::string& help, Command c);
    void setpasswordstep(LogonStep step) { passwordstep_ = std::move(step); }
    // The password check every way of signing in shares (its failure
    // throttle counts per address and per name across all of them).
    void setsignin(std::shared_ptr<SignIn> signin) { signin_ = std::move(signin); }
    SignIn* signin() const { return signin_.get(); }
    const LogonStep& passwordstep() const { return passwordstep_; }
    void setterminalmemory(std::shared_ptr<TerminalMemory> m) { terminalmemory_ = std::move(m); }
    TerminalMemory* terminalmemory() const { return terminalmemory_.get(); }

    // Tasks and doors: the processes are Doors', a door on a node the host's.
    Doors& doors() { return doors_; }
    bool startdoor(Node& n);

    // Callers.
    void hangup(Node& n, const std::string& why);
    // Says why in the log line at the hang-up, then closes the connection
    // (`now`: without waiting for queued output).
    void close(Node& n, const std::string& why, bool now = false);
    void loggedon(Node& n);     // after the ANSI question
    std::string whoami(int node) { return arena_.name(node); }
    bool online(int node);      // logged on and at the prompt or in a door
    bool stopping() const { return stopping_; }   // shutting down: no new work
    // Bytes as if the caller of `node` had typed them now.
    void typed(int node, const std::vector<std::uint8_t>& bytes)
    {
        if (this->node(node).conn) input(this->node(node), bytes.data(), bytes.size());
    }
    // Keys a door took from the port and gave back unread: typed before
    // anything still held, they go in front of it, after the current call.
    void giveback(int node, const std::vector<std::uint8_t>& bytes);

private:
    void accept();
    void acceptfailed(const error_code& ec);
    void connect(asio::ip::tcp::socket s);
    void input(Node& n, const std::uint8_t* bytes, std::size_t count);
    std::size_t feed(Node& n, const std::uint8_t* bytes, std::size_t count);  // how many found room
    void resumeinput(Node& n);
    void dropheld(Node& n);
    bool doorlinesfull(Node& n);
    void doorline(Node& n, const std::string& line);
    void prompted(Node& n, const std::string& line);
    void freenode(Node& n);
    // A task's end as it touches its node (Doors has let the process go).
    void taskended(int task, const std::string& how);
    void hostmail(word mailbox, const Message& m);
    void tick();
    void idle(Node& n);
    void idlecheck(int number);
    void sendoff(Node& n, const std::string& why, const std::string& text);
    void checkshutdown();

    asio::io_context& io_;
    Options options_;
    Arena arena_;
    Kernel kernel_;
    RequestTable requests_;
    std::vector<std::unique_ptr<Node>> nodes_;
    AddressGate gate_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptwait_;              // the pause after a failed accept
    std::chrono::milliseconds acceptbackoff_{};  // 0 while accepting works
    asio::steady_timer ticker_;
    Doors doors_;
    std::set<std::pair<int, word>> refused_;   // (task, request type) refusals already logged
    struct CommandEntry {
        std::string help;
        Command run;
    };
    std::map<std::string, CommandEntry> commands_;
    LogonStep passwordstep_;
    std::shared_ptr<SignIn> signin_;
    std::shared_ptr<TerminalMemory> terminalmemory_;
    bool stopping_ = false;
    std::function<void()> stopped_;
    std::unique_ptr<asio::steady_timer> stoptimer_;
};

// Installers, called by the Host's constructor through installmodules().
void installlogon(Host& host);       // bbs/logon.cpp
void installcommands(Host& host);    // bbs/commands.cpp
void installrequests(Host& host);    // bbs/door_requests.cpp
void installmodules(Host& host);     // bbs/modules.cpp: every installer above, and further ones

// Logon: asks the name of the caller on a newly taken node.
void beginlogon(Host& host, Node& n);
// A logon that succeeded takes its name for the node, unless another node
// has it by now (it logged on elsewhere meanwhile): then the caller is told
// so, and false comes back. A name is only claimed here, never when typed.
bool claimname(Host& host, Node& n, const std::string& name);

}  // namespace bbs
