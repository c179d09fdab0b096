// Logon: the name, then the step that checks who the caller is (a password,
// once the user base is in: setpasswordstep), then what is remembered of the
// user's terminal (its character set and the colour answer), then the ANSI
// question for a user who never answered it. A caller whom the connection
// signed in already (SSH, against the same user base) is logged on under
// that name without the Name and Password questions; a name the connection
// was given that is not registered is offered registration.
//
// Once the caller has shown who they are (the password, a registration, an
// SSH sign-in), the user base is asked for the user's marks: a locked user
// is told so in one line and hung up (on every transport alike, and only
// after the password, so a guesser learns nothing from it); anyone else is
// told when and from where the last logon was and how many wrong passwords
// were tried since, and the logon is recorded.
#include <chrono>
#include <ctime>

#include "bbs/logon/logon.h"

#include "bbs/log/log.h"
#include "bbs/logon/terminal_logon.h"
#include "bbs/sessions/node.h"
#include "bbs/users/sign_in.h"
#include "bbs/users/username.h"

namespace bbs {

namespace {

bool takenelsewhere(const Board& board, int number, const std::string& name)
{
    return board.callers().nodeof(name, number) >= 0;
}

void askansi(const Board& board, Node& n);
void askname(const Board& board, Node& n);
bool claimname(const Board& board, Node& n, const std::string& name);
void claimandgo(const Board& board, Node& n, const std::string& name);
void goonas(const Board& board, Node& n, const std::string& name);

// "Last on 2027-01-03 21:14 from 203.0.113.7; 2 wrong passwords since." (the
// board's local time); nothing for a first logon without wrong passwords.
std::string laston(const LogonFacts& f)
{
    auto wrong = [&f](const char* tail) {
        return f.failures == 0 ? std::string(f.lastlogon ? "; no wrong passwords since." : "")
                               : "; " + std::to_string(f.failures) + (f.failures == 1 ? " wrong password " : " wrong passwords ") + tail;
    };
    if (!f.lastlogon) return f.failures == 0 ? std::string() : "First logon" + wrong("before it.") + "\r\n";
    std::time_t secs = static_cast<std::time_t>(*f.lastlogon);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    return std::string("Last on ") + when + (f.lastfrom.empty() ? std::string() : " from " + f.lastfrom) + wrong("since.") +
           "\r\n";
}

// The user's marks, and the logon recorded: then `go`, unless the user is
// locked. A base that cannot answer costs the line and the record, not the logon.
void admit(const Board& board, Node& n, const std::string& name, std::function<void()> go)
{
    if (!board.callers().passwordstep() || !board.callers().signin()) {
        go();
        return;
    }
    const int number = n.number;
    const auto visit = n.visit;
    const word width = board.arena().screenwidth(number);
    const std::string address = n.address;
    const auto when = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    n.online = [](const std::string&) {};  // typed meanwhile: no question is open
    board.callers().signin()->users().run(
        [name, width, when, address](UserBase& base) { return base.logon(name, width, when.count(), address); },
        [&board, number, visit, name, address, go = std::move(go)](Outcome<std::optional<LogonFacts>> out) {
            Node& x = board.callers().node(number);
            if (!x.conn || x.visit != visit) return;
            if (out.trouble != BaseTrouble::none || !*out.value) {
                logline(nodename(number) + ": the screen width and the time of the logon are not kept: " +
                        (out.trouble != BaseTrouble::none ? out.why : "the user is gone from the user base"));
                go();
                return;
            }
            const LogonFacts& facts = **out.value;
            if (!facts.notkept.empty())
                logline(nodename(number) + ": the screen width and the time of the logon are not kept: " + facts.notkept);
            if (facts.locked) {
                // A refused sign-in as a wrong password is: the line fail2ban reads.
                logfailedsignin(nodename(number), address, "logon refused: " + logname(name) + " is locked");
                board.callers().write(number, "This account is locked. Goodbye.\r\n");
                x.online = nullptr;
                board.callers().close(x, "locked user");
                return;
            }
            x.sysop = facts.sysop;
            board.callers().write(number, laston(facts));
            go();
        });
}

// The name is the caller's (the right password, a registration, an SSH
// sign-in): it is claimed for the node, and the logon goes on. When the same
// name is still logged on at another node (often a dropped call not yet
// timed out), the caller may end that call and go on here.
void claimandgo(const Board& board, Node& n, const std::string& name)
{
    const int number = n.number;
    admit(board, n, name, [&board, number, name] { goonas(board, board.callers().node(number), name); });
}

void goonas(const Board& board, Node& n, const std::string& name)
{
    const int number = n.number;
    auto goon = [&board, number, name] {
        Node& x = board.callers().node(number);
        if (!x.conn) return;
        if (!claimname(board, x, name)) {
            askname(board, x);
            return;
        }
        recallterminal(board, x, [&board, number] { askansi(board, board.callers().node(number)); });
    };
    const int other = board.callers().nodeof(name, number);
    if (other < 0) {
        goon();
        return;
    }
    const auto visit = n.visit;
    board.callers().askyesno(n, "You are logged on at node " + std::to_string(other) + ". End that call and go on here?",
                            false, [&board, number, visit, other, name, goon](bool yes) {
        Node& x = board.callers().node(number);
        if (!x.conn || x.visit != visit) return;
        if (!yes) {
            askname(board, x);
            return;
        }
        Node& o = board.callers().node(other);
        if (!o.conn || board.callers().nodeof(name, number) != other) {
            goon();  // that call ended meanwhile
            return;
        }
        logline(nodename(number) + ": " + logsafe(name) + " ends the call at node " + std::to_string(other));
        // Once it has gone (its door told to leave, as at any hang-up).
        o.whengone = [&board, number, visit, goon, before = std::move(o.whengone)] {
            if (before) before();  // another caller who asked the same
            Node& y = board.callers().node(number);
            if (y.conn && y.visit == visit) goon();
        };
        x.online = [](const std::string&) {};  // typed meanwhile: no question is open
        board.callers().endcallnow(o, "call ended from node " + std::to_string(number),
                               "\r\nYou logged on again at node " + std::to_string(number) +
                                   "; this call ends. Goodbye.\r\n");
    });
}

// A name the caller gave: checked and taken (the password step), or offered
// for registration (where the whole rule of a new name applies).
void takename(const Board& board, Node& n, const std::string& typed)
{
    const int number = n.number;
    const auto given = givenname(typed);
    if (!given) {
        std::string line = kGivenNameRule;
        board.callers().write(number, line.append("\r\n"));
        askname(board, n);
        return;
    }
    const std::string& name = *given;
    // Many boards have a new caller type `new`; here any name not known
    // yet is offered registration, so the word is answered with how.
    if (isnewuserword(name)) {
        board.callers().write(number, "To register, type the name you would like; a name not known here is "
                                     "offered registration.\r\n");
        askname(board, n);
        return;
    }
    if (!board.callers().passwordstep()) {
        // Without a user base there is no password to show whose the name is.
        if (takenelsewhere(board, number, name)) {
            board.callers().write(number, "The name '" + name + "' is online already; please choose another.\r\n");
            askname(board, n);
            return;
        }
        claimandgo(board, n, name);
        return;
    }
    // The name is not taken yet: typing it reserves nothing. Two callers
    // may be at the same name's password; the first to log on has it.
    auto done = [&board, number](const std::string& final) { claimandgo(board, board.callers().node(number), final); };
    auto retry = [&board, number] { askname(board, board.callers().node(number)); };
    board.callers().passwordstep()(n, name, done, retry);
}

void askname(const Board& board, Node& n)
{
    int number = n.number;
    board.callers().ask(n, "Name: ", [&board, number](const std::string& line) { takename(board, board.callers().node(number), line); });
}

// The colour answer is the user's: once given it holds for every later call
// (the colour command changes it), and only a user without one is asked,
// unless the terminal is known to take ANSI (a browser's page).
void askansi(const Board& board, Node& n)
{
    int number = n.number;
    if (n.terminal.ansi) {
        board.arena().setansi(number, *n.terminal.ansi ? 1 : 0);
        keepcolour(board, n, *n.terminal.ansi);
        board.callers().loggedon(n);
        return;
    }
    if (n.conn && n.conn->knownansi()) {
        // Not asked, so no answer is kept: a later call by telnet still asks.
        board.arena().setansi(number, 1);
        keepterminal(board, n);
        board.callers().loggedon(n);
        return;
    }
    board.callers().askyesno(n, "Does your terminal take ANSI colours?", colourdefault(n), [&board, number](bool yes) {
        board.arena().setansi(number, yes ? 1 : 0);
        keepcolour(board, board.callers().node(number), yes);
        board.callers().loggedon(board.callers().node(number));
    });
}

// A logon that succeeded takes its name for the node, unless another node
// has it by now (it logged on elsewhere meanwhile): then the caller is told
// so, and false comes back. A name is only claimed here, never when typed.
bool claimname(const Board& board, Node& n, const std::string& name)
{
    if (takenelsewhere(board, n.number, name)) {
        board.callers().write(n.number, "The name '" + name + "' just logged on elsewhere.\r\n");
        return false;
    }
    board.arena().setname(n.number, name);
    return true;
}

// The logon's entry: asks the name of the caller on a newly taken node.
void beginlogon(const Board& board, Node& n)
{
    board.callers().write(n.number, "\r\nWelcome to " + board.options().bbsname + ", node " + std::to_string(n.number) + ".\r\n\r\n");
    if (!n.conn) return;
    const std::string signedin = n.conn->signedin();
    if (!signedin.empty()) {
        claimandgo(board, n, signedin);
        return;
    }
    // A name the transport was given that is not registered (SSH's user
    // name): taken as if typed at Name:, so it is offered registration.
    if (const std::string offered = n.conn->offeredname(); !offered.empty()) {
        takename(board, n, offered);
        return;
    }
    askname(board, n);
}

}  // namespace

void installlogon(const Board& board)
{
    board.callers().setlogon([&board](Node& n) { beginlogon(board, n); });
}

}  // namespace bbs
