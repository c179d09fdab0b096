// The callers on the host's nodes: a connection takes a free node, what the
// caller types goes through the line editor to the prompt, a question or the
// node's door (its port or its mailbox), what the host and other nodes say
// reaches the caller on its own line, and a caller goes by hanging up, being
// sent off, or the logon and idle time-outs. Host wires this to the kernel
// and the doors (CallersHost: what the callers need of it); the logon and
// the prompt's commands hook in here, and the transports hand their callers
// in through the Reception.
#pragma once
#include "bbs/clock.h"
#include "bbs/asio.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/connection/address_gate.h"
#include "bbs/connection/ban_list.h"
#include "bbs/connection/connection.h"
#include "bbs/connection/reception.h"
#include "bbs/terminal/terminal.h"
#include "bbs/terminal/terminal_prefs.h"
#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/options.h"
#include "bbs/sessions/lineeditor.h"

namespace bbs {

class Node;
class SignIn;

// What other callers can pile up for a caller who is in a door: lines typed
// for a door that does not read them (past these the caller's further keys
// wait unread, in the connection), notices kept until it lets them in.
inline constexpr std::size_t kDoorLinesKept = kMaxQueued;
inline constexpr std::size_t kNoticesKept = 200;
inline constexpr const char* kNoticesLost = "More notices came than could be kept.";
// A caller whose output queue is past this does not read: notices for it are
// dropped (and counted) rather than cutting it off for what others sent.
inline constexpr std::size_t kNoticeDropBound = kOutputBound / 2;

// The step between the name and the ANSI question: call done(name) with the
// name as the user base spells it to go on (it claims the name), retry() to
// ask for the name again.
using LogonStep = std::function<void(Node&, const std::string& name, std::function<void(const std::string&)> done,
                                     std::function<void()> retry)>;
using Command = std::function<void(Node&, const std::string& args)>;
// Whether the caller on a node holds the sysop's rights now: answer(true) or
// answer(false), perhaps later (it asks the user base).
using SysopCheck = std::function<void(Node&, std::function<void(bool)> answer)>;
// The logon's one entry: a caller on a newly taken node. It ends with
// Callers::loggedon (or the call's end).
using Logon = std::function<void(Node&)>;

// What the callers need of the host they serve.
struct CallersHost {
    std::function<bool()> stopping;           // shutting down: no new callers
    std::function<void(int task)> leavedoor;  // a door is told to leave (its caller went)
    std::function<void()> gone;               // a caller went: a shutdown may be done
};

// How long a caller who gave way for a newer one has for its goodbye.
inline constexpr std::chrono::seconds kGoodbyeTime{5};

class Callers final : public Reception {
public:
    // The nodes are made here, one a node of the host's options. Every
    // time-out and wait here runs on `clock` (bbs/clock.h).
    Callers(asio::io_context& io, Clock& clock, const Options& options, Arena& arena, Kernel& kernel,
            CallersHost host);
    ~Callers();
    Callers(const Callers&) = delete;
    Callers& operator=(const Callers&) = delete;

    // A new caller on any kind of connection: takes the lowest free node and
    // attaches the connection `make` builds with the node's handlers, then
    // starts it and the logon. nullptr (logged) when no node is free or the
    // host is stopping; the caller's transport then says so in its own way.
    // Every kind of connection first asks gate().admit(address) and hands the
    // Pass in here; the node keeps it while the connection lives.
    Node* attach(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission = {});
    bool take(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission) override
    {
        return attach(peer, make, std::move(admission)) != nullptr;
    }
    AddressGate& gate() override { return gate_; }
    bool banned(const asio::ip::address& address) const override
    {
        // Asked of each connection as it comes: a yes turns it away.
        if (!bans_.banned(address)) return false;
        ++bannedaway_;
        return true;
    }
    BanList& bans() { return bans_; }
    // What the host's figures (--metrics) count here, as plain counters (the
    // keys' one add for each read of a caller's bytes).
    struct Figures {
        std::uint64_t logons = 0;      // logons that reached the prompt's side
        std::uint64_t keys = 0;        // bytes callers typed, taken in
        std::uint64_t nodesbusy = 0;   // callers turned away: all nodes busy
        std::uint64_t banned = 0;      // connections turned away: a banned address
    };
    Figures figures() const
    {
        Figures f = figures_;
        f.banned = bannedaway_;
        return f;
    }
    bool stopping() const override { return host_.stopping && host_.stopping(); }
    Clock& clock() override { return clock_; }
    void setlogon(Logon logon) { logon_ = std::move(logon); }

    // A node as the logon and the commands see it (bbs/sessions/node.h).
    Node& node(int n) { return *nodes_.at(static_cast<std::size_t>(n)); }
    int nodecount() const override { return static_cast<int>(nodes_.size()); }
    std::string whoami(int node);
    bool online(int node);      // logged on and at the prompt or in a door
    bool connected(int node) const;  // a caller is on the node, logged on or not
    bool anyconnected() const;
    int doorof(int node) const;  // the task number of the node's door, 0 when none runs
    std::string terminaltype(int node) const;  // as the caller's client reported it, "" when it did not

    // Output to a caller. showtext turns each "\r" into CR LF (texts that
    // doors send through the host); a text from another node's door
    // (`interjected`) or to a caller at the prompt goes on its own line, as a
    // notice does. notify shows a notice, or keeps it while the caller is in
    // a door that has not allowed notices; interject shows a text on its own
    // line at once and redraws the prompt and what the caller had typed.
    // shown() is what of a text from others (names, typed texts, a door's
    // activity) may reach this caller's terminal (bbs/sessions/host_text.h);
    // interject() and notices apply it.
    void write(int node, std::string_view bytes);
    std::string shown(int node, std::string_view text);
    void showtext(int node, std::string_view doortext, bool interjected = false);
    void notify(int node, const std::string& text);
    void interject(int node, const std::string& text);

    // Questions and the prompt. Host texts are word-wrapped at the caller's
    // screen width. askyesno asks `question` to be answered with one key (y,
    // n, or Enter for the default `yes`; an Enter typed right after y or n
    // goes with it) and says so in the question.
    // `most`: the longest answer taken (see LineEditor::setmost).
    void ask(Node& n, const std::string& prompt, std::function<void(const std::string&)> online, bool masked = false,
             std::size_t most = kLineMax);
    void askyesno(Node& n, const std::string& question, bool yes, std::function<void(bool)> answer);
    void showprompt(Node& n);
    // A command that waits (for the user base, say) before the prompt comes
    // back keeps the lines typed meanwhile: the prompt, when it comes, takes
    // them one by one as if typed there, so a line typed ahead is never lost.
    // At most kTypedAhead are kept; a door's start or a hang-up forgets them.
    void holdlines(Node& n);
    static constexpr std::size_t kTypedAhead = 16;
    void addcommand(const std::string& name, const std::string& help, Command c);
    // A command of the sysop's: listed in help only for a sysop; for anyone
    // else it is an unknown command, and `c` does not run. Whether the
    // caller is a sysop is asked (setsysopcheck) each time it is typed, so a
    // right taken from the shell holds at once.
    void addsysopcommand(const std::string& name, const std::string& help, Command c);
    void setsysopcheck(SysopCheck check) { sysopcheck_ = std::move(check); }
    bool hascommand(const std::string& name) const { return commands_.count(name) != 0 || name == "help" || name == "?"; }
    void setpasswordstep(LogonStep step) { passwordstep_ = std::move(step); }
    const LogonStep& passwordstep() const { return passwordstep_; }
    // The password check every way of signing in shares (its failure
    // throttle counts per address and per name across all of them).
    void setsignin(std::shared_ptr<SignIn> signin) { signin_ = std::move(signin); }
    SignIn* signin() const { return signin_.get(); }
    void setterminalmemory(std::shared_ptr<TerminalMemory> m) { terminalmemory_ = std::move(m); }
    TerminalMemory* terminalmemory() const { return terminalmemory_.get(); }
    void loggedon(Node& n);     // after the ANSI question
    // The caller gave the right password (or chose one): it no longer gives
    // way to newer callers.
    void passed(Node& n);
    // The node a name is logged on at (its caller still connected), other
    // than `except`; -1 when none.
    int nodeof(const std::string& name, int except) const;
    // Ends a caller's call from the host's side, with a goodbye `text`.
    void endcall(Node& n, const std::string& why, const std::string& text) { sendoff(n, why, text); }
    // The same for a call another one takes over: a caller whose output
    // still waits to go (a frozen client, a line gone dead and not yet timed
    // out) is not waited for; the call ends at once, its door told to leave
    // as at any hang-up. One whose output has gone gets the goodbye first.
    void endcallnow(Node& n, const std::string& why, const std::string& text);

    // A door on `from` sent its ready signal to the door on `to`: a caller
    // there who is still choosing a partner is told at once who waits. Once
    // the door on `to` has signalled back (both callers chose each other),
    // the log says they meet, under the node that chose first (`node 0:
    // chat with Bob on node 1`), and again when the first of the two doors
    // ends (`node 0: chat with Bob on node 1 ended after 0:04:12`).
    void readysignal(int from, int to);

    // What the door `task` on `node` asks of its caller's side (the request
    // layer has checked that it may):
    // - handport: the node's port to the door. From here the caller's keys
    //   go to the door, not to the line input; keys typed since the last
    //   Enter (a caller starts typing as soon as the partner is ready, a
    //   moment before the door takes its port) go to the door as keys, their
    //   echo erased, since the door echoes what it reads.
    // - takeportback: the port back to the host, if `task` holds it (false,
    //   and nothing changes, when it does not); keys the door did not read go
    //   to the line input, in front of keys not yet taken, after the current
    //   call.
    // - allownotices shows the notices kept for the caller and lets further
    //   ones through at once; holdnotices keeps them again. A door's end
    //   holds them for the next.
    // - resignalafter: the door's ready wait. After the --resignal interval
    //   the door is sent a re-signal on its mailbox, unless it has ended,
    //   asked again or taken its port (the chat itself) by then; whether it
    //   still waits is the door's to judge.
    // - whendrained: done() once everything written to the caller so far has
    //   gone out (at once if nothing is queued), unless the task has ended by
    //   then.
    // A node has one of each wait: a repeated request replaces the earlier.
    void handport(int node, int task);
    bool takeportback(int node, int task);
    void allownotices(int node);
    void holdnotices(int node);
    void resignalafter(int node, int task);
    void whendrained(int node, int task, std::function<void()> done);

    // Bytes as if the caller of `node` had typed them now.
    void typed(int node, const std::vector<std::uint8_t>& bytes);
    // Held keys whose room came without a port event (a door that read its
    // lines, a port handed back or taken) go on: looked at once a tick, only
    // while some node holds keys.
    void resumeheld();

    // A door on the node: task `task` started, reading `mailbox`, or the task ended (its node,
    // if it ran one, goes back to the prompt, or is freed once its caller
    // has gone).
    // `activity` is what who shows until the door sets its own.
    void doorstarted(Node& n, int task, word mailbox, const std::string& activity = "a door");  // kActivityDoor
    void taskended(int task, const std::string& how);

    // Going: hangup() is the connection's end (logged, the node freed or its
    // door told to leave); close() says why in the log line at the hang-up,
    // then closes the connection (`now`: without waiting for queued output).
    void hangup(Node& n, const std::string& why) { hangup(n, why, nullptr); }
    void close(Node& n, const std::string& why, bool now = false);
    // Every caller is told `text` and closed (the host shuts down).
    void sendoffall(const std::string& text, const std::string& why);

private:
    static std::string visitlength(Clock::duration d);  // H:MM:SS, for the log
    // The named events of one visit's connection (callers_events.cpp).
    class VisitEvents;
    std::unique_ptr<TerminalEvents> visitevents(int number, std::uint64_t visit);
    void resized(Node& n, int columns, int rows);
    void outputdrained(Node& n);
    void charsetfound(Node& n, Charset c, bool answered);
    // What resets a scrolling region a door may have left on the caller's screen.
    std::string screenback(const Node& n) const;
    void input(Node& n, const std::uint8_t* bytes, std::size_t count);
    std::size_t feed(Node& n, const std::uint8_t* bytes, std::size_t count);  // how many found room
    void resumeinput(Node& n);
    void giveback(int node, const std::vector<std::uint8_t>& bytes);
    void flushnotices(int node);
    void drainpoll(int node, int task, std::function<void()> done);
    void endreadywait(Node& n);   // a pending re-signal is dropped, its timer stopped
    void dropheld(Node& n);
    bool doorlinesfull(Node& n);
    void doorline(Node& n, const std::string& line);
    void prompted(Node& n, const std::string& line);
    void editkey(Node& n, EditKey k);
    void askyesno(Node& n, const std::string& question, bool yes, std::function<void(bool)> answer, bool hinted);
    void yesnokey(int number, const std::string& question, bool yes, const std::function<void(bool)>& answer,
                  bool hinted, char c);
    std::string wrapped(int node, std::string_view text, int column);
    void help(Node& n);
    static std::string helpentry(const std::string& entry, int width);
    void unknown(Node& n, const std::string& word);
    void freenode(Node& n);
    void idle(Node& n);
    void idlecheck(int number);
    void sendoff(Node& n, const std::string& why, const std::string& text);
    void meet(int from, int to);
    void part(Node& n);
    void watchheld();
    // A connection off its node, saying its goodbye (giveway), until it closes.
    struct Leaving {
        explicit Leaving(Clock& clock) : cutoff(clock) {}
        std::unique_ptr<Terminal> conn;
        Timer cutoff;                // for a caller who does not take the goodbye
    };
    void giveway(Node& n);
    void hangup(Node& n, const std::string& why, Leaving* leaving);
    void leftnode(int number, std::uint64_t visit);

    CallersHost host_;
    Logon logon_;
    asio::io_context& io_;
    Clock& clock_;
    const Options& options_;
    Arena& arena_;
    Kernel& kernel_;
    std::vector<std::unique_ptr<Node>> nodes_;
    Timer heldwatch_;
    bool watchingheld_ = false;
    AddressGate gate_;
    Figures figures_;
    mutable std::uint64_t bannedaway_ = 0;   // counted where banned() answers yes
    std::map<std::pair<int, std::uint64_t>, std::unique_ptr<Leaving>> leaving_;  // by node and visit
    struct CommandEntry {
        std::string help;
        Command run;
        bool sysop = false;
    };
    std::map<std::string, CommandEntry> commands_;
    LogonStep passwordstep_;
    SysopCheck sysopcheck_;
    BanList bans_;
    std::shared_ptr<SignIn> signin_;
    std::shared_ptr<TerminalMemory> terminalmemory_;
};

}  // namespace bbs
