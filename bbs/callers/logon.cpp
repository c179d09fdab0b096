// Logon: the name, then the step that checks who the caller is (a password,
// once the user base is in: setpasswordstep), then what is remembered of the
// user's terminal (its character set), then the ANSI question (its default
// the user's last answer). A caller whom the connection signed in already
// (SSH, against the same user base) is logged on under that name without the
// Name and Password questions.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "bbs/host.h"
#include "bbs/log/log.h"
#include "bbs/callers/sign_in.h"
#include "bbs/users/username.h"

namespace bbs {

namespace {

std::string trim(const std::string& s)
{
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Bytes that are never a printable character on a caller's screen (the
// controls, DEL, and FFh, a blank that would make look-alike names) are not
// taken in a name.
bool printable(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 32 && u != 127 && u != 255;
    });
}

bool takenelsewhere(Host& host, int number, const std::string& name)
{
    for (int other = 0; other < host.callers().nodecount(); ++other)
        if (other != number && samename(host.arena().name(other), name)) return true;
    return false;
}

void askansi(Host& host, Node& n);

void askname(Host& host, Node& n)
{
    int number = n.number;
    host.callers().ask(n, "Name: ", [&host, number](const std::string& line) {
        Node& n = host.callers().node(number);
        std::string name = trim(line);
        if (name.empty() || name.size() > kNameSize - 1 || !printable(name)) {
            host.callers().write(number, "A name is 1 to 31 printable characters.\r\n");
            askname(host, n);
            return;
        }
        // Many boards have a new caller type `new`; here any name not known
        // yet is offered registration, so the word is answered with how.
        if (isnewuserword(name)) {
            host.callers().write(number, "To register, type the name you would like; a name not known here is "
                                         "offered registration.\r\n");
            askname(host, n);
            return;
        }
        if (takenelsewhere(host, number, name)) {
            host.callers().write(number, "The name '" + name + "' is online already; please choose another.\r\n");
            askname(host, n);
            return;
        }
        // The name is not taken yet: typing it reserves nothing. Two callers
        // may be at the same name's password; the first to log on has it.
        auto done = [&host, number](const std::string& final) {
            Node& n = host.callers().node(number);
            if (!claimname(host, n, final)) {
                askname(host, n);
                return;
            }
            recallterminal(host, n, [&host, number] { askansi(host, host.callers().node(number)); });
        };
        auto retry = [&host, number] { askname(host, host.callers().node(number)); };
        if (host.callers().passwordstep()) {
            host.callers().passwordstep()(host, n, name, done, retry);
        } else {
            done(name);
        }
    });
}

void askansi(Host& host, Node& n)
{
    int number = n.number;
    bool yes = colourdefault(n);
    std::string question = "Does your terminal take ANSI colours? ";
    question.append(yes ? "(Y/n) " : "(y/N) ");
    host.callers().ask(n, question, [&host, number, yes](const std::string& line) {
        std::string a = trim(line);
        for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((a.empty() && yes) || a == "y" || a == "yes") {
            host.arena().setansi(number, 1);
        } else if (a.empty() || a == "n" || a == "no") {
            host.arena().setansi(number, 0);
        } else {
            host.callers().write(number, "Please answer y or n.\r\n");
            askansi(host, host.callers().node(number));
            return;
        }
        keepcolour(host, host.callers().node(number), host.arena().ansi(number) != 0);
        host.callers().loggedon(host.callers().node(number));
    });
}

// The time of the logon and the screen width the connection reported, kept
// in the user's record as the Password step keeps them.
void keepwidth(Host& host, Node& n, const std::string& name)
{
    if (!host.callers().signin()) return;
    word width = host.arena().screenwidth(n.number);
    std::string who = "node " + std::to_string(n.number);
    auto when = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    host.callers().signin()->users().run([name, width, when](UserBase& base) {
        if (auto user = base.byname(name)) base.recordlogon(user->number, width, when.count());
        return true;
    }, [who](Outcome<bool> out) {
        if (out.trouble != BaseTrouble::none)
            logline(who + ": the screen width and the time of the logon are not kept: " + out.why);
    });
}

}  // namespace

void beginlogon(Host& host, Node& n)
{
    host.callers().write(n.number, "\r\nWelcome to Orvane BBS, node " + std::to_string(n.number) + ".\r\n\r\n");
    std::string signedin = n.conn ? n.conn->signedin() : std::string();
    if (signedin.empty()) {
        askname(host, n);
        return;
    }
    // Online elsewhere already: the ordinary logon, under another name.
    if (!claimname(host, n, signedin)) {
        askname(host, n);
        return;
    }
    keepwidth(host, n, signedin);
    int number = n.number;
    recallterminal(host, n, [&host, number] { askansi(host, host.callers().node(number)); });
}

bool claimname(Host& host, Node& n, const std::string& name)
{
    if (takenelsewhere(host, n.number, name)) {
        host.callers().write(n.number, "The name '" + name + "' just logged on elsewhere.\r\n");
        return false;
    }
    host.arena().setname(n.number, name);
    return true;
}

void installlogon(Host&) {}

}  // namespace bbs
