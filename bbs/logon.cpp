// Logon: the name, then the step that checks who the caller is (a password,
// once the user base is in: setpasswordstep), then the ANSI question. A
// caller whom the transport signed in already (SSH) skips the Name question.
#include <algorithm>
#include <cctype>

#include "bbs/host.h"

namespace bbs {

namespace {

std::string trim(const std::string& s)
{
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool sameblind(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool printable(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 32 && u != 127;
    });
}

void askansi(Host& host, Node& n);

// The Name question; a name the transport signed in (SSH) is taken as if it
// had been typed there, without asking.
void askname(Host& host, Node& n, const std::string& signedin = {})
{
    int number = n.number;
    auto take = [&host, number](const std::string& line) {
        Node& n = host.node(number);
        std::string name = trim(line);
        if (name.empty() || name.size() > kNameSize - 1 || !printable(name)) {
            host.write(number, "A name is 1 to 31 printable characters.\r\n");
            askname(host, n);
            return;
        }
        for (int other = 0; other < host.nodecount(); ++other) {
            if (other != number && sameblind(host.arena().name(other), name)) {
                host.write(number, "The name '" + name + "' is online already; please choose another.\r\n");
                askname(host, n);
                return;
            }
        }
        // The name is taken at once, so two callers logging on together
        // cannot both get it.
        host.arena().setname(number, name);
        auto done = [&host, number] { askansi(host, host.node(number)); };
        auto retry = [&host, number] {
            host.arena().setname(number, "");
            askname(host, host.node(number));
        };
        if (host.passwordstep()) {
            host.passwordstep()(host, n, name, done, retry);
        } else {
            done();
        }
    };
    if (signedin.empty()) {
        host.ask(n, "Name: ", take);
    } else {
        take(signedin);
    }
}

void askansi(Host& host, Node& n)
{
    int number = n.number;
    host.ask(n, "Does your terminal take ANSI colours? (Y/n) ", [&host, number](const std::string& line) {
        std::string a = trim(line);
        for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a.empty() || a == "y" || a == "yes") {
            host.arena().setansi(number, 1);
        } else if (a == "n" || a == "no") {
            host.arena().setansi(number, 0);
        } else {
            host.write(number, "Please answer y or n.\r\n");
            askansi(host, host.node(number));
            return;
        }
        host.loggedon(host.node(number));
    });
}

}  // namespace

void beginlogon(Host& host, Node& n)
{
    host.write(n.number, "\r\nWelcome to Orvane BBS, node " + std::to_string(n.number) + ".\r\n\r\n");
    askname(host, n, n.conn ? n.conn->signedin() : std::string());
}

void installlogon(Host&) {}

}  // namespace bbs
