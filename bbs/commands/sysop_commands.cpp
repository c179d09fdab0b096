#include "bbs/commands/sysop_commands.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "bbs/commands/commands_activity.h"
#include "bbs/connection/ban_list.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "bbs/users/sign_in.h"

namespace bbs {

namespace {

constexpr const char* kBusy = "The user base is busy just now; please try again in a moment.\r\n";

void answer(const Board& board, Node& n, const std::string& text)
{
    board.callers().write(n.number, text);
    board.callers().showprompt(n);
}

// The answer of the user base for the sysop's node, if the caller is still
// the one who asked: `then` with the value, or a line on trouble.
template <class T, class Then>
auto forsysop(const Board& board, Node& n, Then then)
{
    return [&board, number = n.number, visit = n.visit, then = std::move(then)](Outcome<T> out) mutable {
        Node& x = board.callers().node(number);
        if (!x.conn || x.visit != visit) return;
        if (out.trouble != BaseTrouble::none) {
            logline(nodename(number) + ": user base: " + out.why);
            answer(board, x, out.trouble == BaseTrouble::busy ? kBusy : "The user base cannot do that just now.\r\n");
            return;
        }
        then(x, std::move(*out.value));
    };
}

std::string who(const Board& board, const Node& n) { return board.arena().name(n.number); }

std::string since(std::chrono::system_clock::time_point t)
{
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

std::string padded(std::string s, std::size_t width)
{
    s.resize(std::max(s.size(), width), ' ');
    return s;
}

void nodes(const Board& board, Node& n, ActivityNames& activities)
{
    auto& a = board.arena();
    auto& c = board.callers();
    auto nameof = [&a, &c](int node) { return node >= 0 && node < c.nodecount() ? a.name(node) : std::string(); };
    std::size_t namewidth = 4, addresswidth = 7;
    for (int i = 0; i < c.nodecount(); ++i) {
        namewidth = std::max(namewidth, a.name(i).size());
        addresswidth = std::max(addresswidth, c.node(i).address.size());
    }
    std::string out = "Node  " + padded("Name", namewidth) + "  " + padded("Address", addresswidth) +
                      "  Via     Since             Doing\r\n";
    for (int i = 0; i < c.nodecount(); ++i) {
        Node& x = c.node(i);
        std::string number = std::to_string(i);
        out += std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number + "  ";
        if (!c.connected(i)) {
            out += "(free)\r\n";
            continue;
        }
        const std::string name = a.name(i).empty() ? std::string("-") : a.name(i);
        out += padded(name, namewidth) + "  " + padded(x.address, addresswidth) + "  " + padded(x.conn->transport(), 6) +
               "  " + since(x.since) + "  " + activities.show(a.activity(i), nameof) + "\r\n";
    }
    c.write(n.number, c.shown(n.number, out));
    c.showprompt(n);
}

void hangup(const Board& board, Node& n, const std::string& args)
{
    auto& c = board.callers();
    int target = -1;
    auto [p, ec] = std::from_chars(args.data(), args.data() + args.size(), target);
    if (args.empty() || ec != std::errc{} || p != args.data() + args.size() || target < 0 || target >= c.nodecount()) {
        answer(board, n, "Use: hangup N, with N a node from 0 to " + std::to_string(c.nodecount() - 1) +
                             " (nodes shows them).\r\n");
        return;
    }
    if (target == n.number) {
        answer(board, n, "That is your own node; quit logs you off.\r\n");
        return;
    }
    if (!c.connected(target)) {
        answer(board, n, "Node " + std::to_string(target) + " has no caller.\r\n");
        return;
    }
    Node& t = c.node(target);
    const std::string name = board.arena().name(target);
    logline(nodename(n.number) + ": sysop " + logname(who(board, n)) + " hangs up node " + std::to_string(target) +
            (name.empty() ? std::string() : " (" + logname(name) + ")"));
    c.endcall(t, "hung up by the sysop on node " + std::to_string(n.number), "\r\nThe sysop has ended your call.\r\n");
    answer(board, n, "Node " + std::to_string(target) + " is hung up.\r\n");
}


void broadcast(const Board& board, Node& n, const std::string& text)
{
    auto& c = board.callers();
    if (text.empty()) {
        answer(board, n, "Use: broadcast TEXT, a notice to every caller.\r\n");
        return;
    }
    int told = 0;
    for (int i = 0; i < c.nodecount(); ++i) {
        if (i == n.number || !c.online(i)) continue;
        c.notify(i, "Notice from the sysop: " + text);
        ++told;
    }
    logline(nodename(n.number) + ": sysop " + logname(who(board, n)) + " broadcasts to " + std::to_string(told) +
            " callers: " + logname(text));
    answer(board, n, "Sent to " + std::to_string(told) + (told == 1 ? " caller.\r\n" : " callers.\r\n"));
}

void lock(const Board& board, SignIn& signin, Node& n, const std::string& name, bool locked)
{
    const char* use = locked ? "lock" : "unlock";
    if (name.empty()) {
        answer(board, n, std::string("Use: ") + use + " NAME.\r\n");
        return;
    }
    if (locked && samename(name, who(board, n))) {
        answer(board, n, "You cannot lock yourself out.\r\n");
        return;
    }
    struct Done {
        bool found = false;
        std::string name;
    };
    const std::string sysop = who(board, n);
    signin.users().run([name, locked](UserBase& base) {
        Done d;
        if (auto user = base.byname(name)) {
            d.found = base.setlocked(user->number, locked);
            d.name = user->name;
        }
        return d;
    }, forsysop<Done>(board, n, [&board, sysop, name, locked](Node& x, Done d) {
        if (!d.found) {
            answer(board, x, "There is no user '" + name + "'.\r\n");
            return;
        }
        logline(nodename(x.number) + ": sysop " + logname(sysop) + (locked ? " locks " : " unlocks ") + logname(d.name));
        answer(board, x, d.name + (locked ? " is locked: no logon by any way until unlocked (a call on now goes on until "
                                            "you hang it up).\r\n"
                                          : " is unlocked.\r\n"));
    }));
}

void ban(const Board& board, SignIn& signin, Node& n, const std::string& args, bool banned)
{
    const char* use = banned ? "ban" : "unban";
    std::string why;
    auto range = args.empty() ? std::nullopt : parseban(args, why);
    if (!range) {
        answer(board, n, why.empty() ? std::string("Use: ") + use + " ADDRESS or " + use + " ADDRESS/BITS (IPv4 or IPv6).\r\n"
                                     : why + ".\r\n");
        return;
    }
    const std::string sysop = who(board, n);
    BanEntry entry{range->network.to_string(), range->bits};
    signin.users().run([entry, banned](UserBase& base) { return banned ? base.addban(entry) : base.removeban(entry); },
                       forsysop<bool>(board, n, [&board, sysop, range = *range, banned](Node& x, bool changed) {
        const std::string shown = range.text();
        if (banned) board.callers().bans().add(range);
        else board.callers().bans().remove(range);
        if (!changed) {
            answer(board, x, shown + (banned ? " is banned already.\r\n" : " is not banned.\r\n"));
            return;
        }
        logline(nodename(x.number) + ": sysop " + logname(sysop) + (banned ? " bans " : " lifts the ban on ") + shown);
        answer(board, x, banned ? "Banned " + shown + ": connections from there are turned away (callers on now stay).\r\n"
                                : "The ban on " + shown + " is lifted.\r\n");
    }));
}

void bans(const Board& board, Node& n)
{
    const auto& ranges = board.callers().bans().ranges();
    if (ranges.empty()) {
        answer(board, n, "No addresses are banned.\r\n");
        return;
    }
    std::string out = "Banned:\r\n";
    for (const auto& r : ranges) out += "  " + r.text() + "\r\n";
    answer(board, n, out);
}

void registration(const Board& board, SignIn& signin, Node& n, const std::string& args)
{
    if (args != kRegistrationOpen && args != kRegistrationClosed) {
        answer(board, n, "Use: registration open, or registration closed (new names are then refused; users are added "
                         "from the shell).\r\n");
        return;
    }
    const std::string sysop = who(board, n);
    signin.users().run([args](UserBase& base) {
        base.setsetting(kRegistrationSetting, args);
        return true;
    }, forsysop<bool>(board, n, [&board, sysop, args](Node& x, bool) {
        logline(nodename(x.number) + ": sysop " + logname(sysop) + " sets registration " + args);
        answer(board, x, "Registration is " + args + " now.\r\n");
    }));
}

}  // namespace

void installsysopcommands(const Board& board, std::shared_ptr<SignIn> signin, std::shared_ptr<ActivityNames> activities)
{
    board.addsysopcommand("nodes", "nodes                every node: caller, address, since when (sysop)",
                          [activities](const Board& b, Node& n, const std::string&) { nodes(b, n, *activities); });
    board.addsysopcommand("hangup", "hangup N             end the call on node N (sysop)", hangup);
    board.addsysopcommand("broadcast", "broadcast TEXT       a notice to every caller (sysop)", broadcast);
    board.addsysopcommand("lock", "lock NAME            keep a user from logging on (sysop)",
                          [signin](const Board& b, Node& n, const std::string& a) { lock(b, *signin, n, a, true); });
    board.addsysopcommand("unlock", "unlock NAME          let a locked user log on again (sysop)",
                          [signin](const Board& b, Node& n, const std::string& a) { lock(b, *signin, n, a, false); });
    board.addsysopcommand("ban", "ban ADDRESS[/BITS]   turn connections from there away (sysop)",
                          [signin](const Board& b, Node& n, const std::string& a) { ban(b, *signin, n, a, true); });
    board.addsysopcommand("unban", "unban ADDRESS[/BITS] lift a ban (sysop)",
                          [signin](const Board& b, Node& n, const std::string& a) { ban(b, *signin, n, a, false); });
    board.addsysopcommand("bans", "bans                 the banned addresses (sysop)",
                          [](const Board& b, Node& n, const std::string&) { bans(b, n); });
    board.addsysopcommand("registration", "registration open|closed  whether new names may register (sysop)",
                          [signin](const Board& b, Node& n, const std::string& a) { registration(b, *signin, n, a); });
    board.callers().setsysopcheck([&board, signin](Node& n, std::function<void(bool)> then) {
        const std::string name = board.arena().name(n.number);
        const bool was = n.sysop;
        signin->users().run([name](UserBase& base) { return base.issysop(name); },
                            [was, then = std::move(then)](Outcome<bool> out) {
            // A base that cannot answer keeps what the logon found.
            then(out.trouble == BaseTrouble::none ? *out.value : was);
        });
    });
}

}  // namespace bbs
