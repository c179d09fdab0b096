#include "bbs/options.h"

#include <arpa/inet.h>

#include <charconv>

namespace bbs {

namespace {

bool number(const std::string& text, int low, int high, int& out)
{
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// ADDR:PORT with an IPv4 address and a port 0 to 65535.
bool endpoint(const std::string& text, std::string& address, unsigned short& port)
{
    auto colon = text.rfind(':');
    int p = 0;
    in_addr probe{};
    if (colon == std::string::npos || !number(text.substr(colon + 1), 0, 65535, p) ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &probe) != 1)
        return false;
    address = text.substr(0, colon);
    port = static_cast<unsigned short>(p);
    return true;
}

}  // namespace

std::string usage()
{
    return "usage: orvane [--listen ADDR:PORT] [--ssh ADDR:PORT] [--nodes N] [--door PATH] [--door-dir DIR]\n"
           "              [--data DIR] [--name TEXT] [--resignal SECONDS] [--idle-timeout SECONDS]\n"
           "              [--password-cost interactive|min] [--add-user NAME]\n"
           "              [--logon-timeout SECONDS] [--max-per-address N] [--message-rate N]\n"
           "              [--fail-delay MS] [--fail-delay-max MS] [--leave-grace MS]\n"
           "  --listen ADDR:PORT   where callers connect (default 127.0.0.1:2323; port 0 picks a free one)\n"
           "  --ssh ADDR:PORT      also take SSH callers there (off unless given; port 0 picks a free one);\n"
           "                       the host key is made in the --data directory at the first start\n"
           "  --nodes N            number of nodes, 1 to 64 (default 4)\n"
           "  --door PATH          the door `chat` starts (default: chat beside orvane)\n"
           "  --door-dir DIR       the directory doors run in (default: the current directory)\n"
           "  --data DIR           where the host keeps its user base (default ./data, created when missing);\n"
           "                       --data-dir is the same\n"
           "  --name TEXT          the name of the BBS that doors are told (default \"Orvane BBS\")\n"
           "  --password-cost C    work of a new password hash: interactive (default) or min (for tests)\n"
           "  --add-user NAME      add NAME to the user base, password from standard input, and exit\n"
           "  --resignal SECONDS   delay before a door's ready wait is re-signalled (default 10)\n"
           "  --idle-timeout SECONDS  hang up a caller who typed nothing this long, in doors too (default 900)\n"
           "  --logon-timeout SECONDS hang up a connection that has not logged on by then (default 120)\n"
           "  --max-per-address N  connections at once from one address, 0 for no limit (default 4;\n"
           "                       loopback is limited only when this is given)\n"
           "  --message-rate N     pages and messages a caller may send in 10 seconds, 0 for no limit (default 5)\n"
           "  --fail-delay MS      wait after a first wrong password, doubling per failure (default 1000)\n"
           "  --fail-delay-max MS  the longest wait after wrong passwords (default 30000)\n"
           "  --leave-grace MS     time a door has to end after an order to leave before it is\n"
           "                       killed (default 5000; at shutdown at most 3000)\n"
           "  --help               this text\n";
}

ParseResult parseoptions(const std::vector<std::string>& args)
{
    ParseResult result;
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            result.help = true;
            return result;
        }
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                result.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--listen") {
            if (!value(v)) return result;
            if (!endpoint(v, o.address, o.port)) {
                result.error = "--listen wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not '" + v + "'";
                return result;
            }
        } else if (a == "--ssh") {
            if (!value(v)) return result;
            if (!endpoint(v, o.sshaddress, o.sshport)) {
                result.error = "--ssh wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not '" + v + "'";
                return result;
            }
            o.ssh = true;
        } else if (a == "--nodes") {
            if (!value(v)) return result;
            if (!number(v, 1, 64, o.nodes)) {
                result.error = "--nodes wants a number from 1 to 64, not '" + v + "'";
                return result;
            }
        } else if (a == "--door") {
            if (!value(v)) return result;
            o.door = v;
        } else if (a == "--door-dir") {
            if (!value(v)) return result;
            o.doordir = v;
        } else if (a == "--data-dir" || a == "--data") {
            if (!value(v)) return result;
            o.datadir = v;
        } else if (a == "--name") {
            if (!value(v)) return result;
            o.bbsname = v;
        } else if (a == "--password-cost") {
            if (!value(v)) return result;
            auto cost = parsehashcost(v);
            if (!cost) {
                result.error = "--password-cost wants interactive or min, not '" + v + "'";
                return result;
            }
            o.passwordcost = *cost;
        } else if (a == "--add-user") {
            if (!value(v)) return result;
            o.adduser = v;
        } else if (a == "--resignal") {
            if (!value(v)) return result;
            if (!number(v, 1, 3600, o.resignal)) {
                result.error = "--resignal wants seconds from 1 to 3600, not '" + v + "'";
                return result;
            }
        } else if (a == "--idle-timeout") {
            if (!value(v)) return result;
            if (!number(v, 1, 86400, o.idletimeout)) {
                result.error = "--idle-timeout wants seconds from 1 to 86400, not '" + v + "'";
                return result;
            }
        } else if (a == "--logon-timeout") {
            if (!value(v)) return result;
            if (!number(v, 1, 86400, o.logontimeout)) {
                result.error = "--logon-timeout wants seconds from 1 to 86400, not '" + v + "'";
                return result;
            }
        } else if (a == "--max-per-address") {
            if (!value(v)) return result;
            if (!number(v, 0, 1000, o.maxperaddress)) {
                result.error = "--max-per-address wants a number from 0 to 1000, not '" + v + "'";
                return result;
            }
            o.limitloopback = true;
        } else if (a == "--message-rate") {
            if (!value(v)) return result;
            if (!number(v, 0, 1000, o.messagerate)) {
                result.error = "--message-rate wants a number from 0 to 1000, not '" + v + "'";
                return result;
            }
        } else if (a == "--leave-grace") {
            if (!value(v)) return result;
            if (!number(v, 1, 600000, o.leavegracems)) {
                result.error = "--leave-grace wants milliseconds from 1 to 600000, not '" + v + "'";
                return result;
            }
        } else if (a == "--fail-delay" || a == "--fail-delay-max") {
            if (!value(v)) return result;
            if (!number(v, 0, 600000, a == "--fail-delay" ? o.faildelayms : o.faildelaymaxms)) {
                result.error = a + " wants milliseconds from 0 to 600000, not '" + v + "'";
                return result;
            }
        } else {
            result.error = "unknown option '" + a + "'";
            return result;
        }
    }
    result.options = o;
    return result;
}

}  // namespace bbs
