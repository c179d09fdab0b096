#include "bbs/options.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <string_view>

#include "bbs/web/web_origin.h"

namespace bbs {

namespace {

// Takes the whole text or nothing: "12x" stops short of the end, "" and "+5" do not parse, and a
// number too big for an int comes back as an error in `ec`. On failure `out` keeps what it had, so
// a default survives.
bool number(const std::string& text, int low, int high, int& out)
{
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// "ADDR:PORT" with an IPv4 address and a port 0 to 65535.
bool endpoint(const std::string& v, std::string& address, unsigned short& port)
{
    // The last colon splits the text, so "::1:80" leaves "::1" as the address, which inet_pton
    // refuses for AF_INET.
    auto colon = v.rfind(':');
    int p = 0;
    in_addr probe{};
    // The npos test has to come first: npos + 1 wraps to 0, and the whole text would then be read
    // as the port. Both parts are checked before either output is written.
    if (colon == std::string::npos || !number(v.substr(colon + 1), 0, 65535, p) ||
        inet_pton(AF_INET, v.substr(0, colon).c_str(), &probe) != 1)
        return false;
    address = v.substr(0, colon);
    // Nothing is lost in the cast, since number() has held p to 0 to 65535.
    port = static_cast<unsigned short>(p);
    return true;
}

// The sysop's commands exclude each other: one a run.
bool sysop(Options& o, SysopCommand::Action action, const std::string& name, const std::string& argument = "")
{
    if (o.sysop) o.sysopclash = true;
    o.sysop = action;
    o.sysopname = name;
    o.sysopargument = argument;
    return true;
}

// A door's name is what the caller types for it: a lowercase letter, then up
// to 15 lowercase letters, digits, '-' or '_'.
bool doorname(const std::string& name)
{
    if (name.empty() || name.size() > 16 || name[0] < 'a' || name[0] > 'z') return false;
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

// PATH is the chat door; NAME=PATH (a door's name before the first '=') one
// more door. A path with an '=' in it is taken as a path when what comes
// before it is no door's name.
bool setdoor(Options& o, const std::string& v)
{
    auto eq = v.find('=');
    if (eq == std::string::npos || !doorname(v.substr(0, eq))) {
        o.door = v;
        return true;
    }
    const std::string name = v.substr(0, eq);
    const std::string path = v.substr(eq + 1);
    if (path.empty()) return false;
    if (name == "chat") {
        o.door = path;
        return true;
    }
    for (const auto& d : o.doors)
        if (d.name == name) return false;
    o.doors.push_back({name, path});
    return true;
}

bool setlisten(Options& o, const std::string& v) { return endpoint(v, o.address, o.port); }

bool setweb(Options& o, const std::string& v)
{
    // The address goes through a local because webaddress is an optional whose presence turns the
    // web side on; a value that does not fit must leave it unset.
    std::string address;
    if (!endpoint(v, address, o.webport)) return false;
    o.webaddress = address;
    return true;
}

// ADDR:PORT, or a port alone on the loopback address: the figures are for
// this machine's monitoring unless the sysop names another address.
bool setmetrics(Options& o, const std::string& v)
{
    std::string address;
    if (v.find(':') == std::string::npos) {
        if (!endpoint("127.0.0.1:" + v, address, o.metricsport)) return false;
    } else if (!endpoint(v, address, o.metricsport)) {
        return false;
    }
    o.metricsaddress = address;
    return true;
}

bool setssh(Options& o, const std::string& v)
{
    // An empty sshaddress does not serve as the off state here; the separate `ssh` flag does, and
    // it is true only when the endpoint was accepted.
    o.ssh = endpoint(v, o.sshaddress, o.sshport);
    return o.ssh;
}

enum class Group { connections, doors, users, limits, general };

// The order here is the order of the headings in --help. An entry whose group had no row here
// would still parse but would not be printed.
constexpr std::array<std::pair<Group, std::string_view>, 5> kGroups{{
    {Group::connections, "Connections"},
    {Group::doors, "Doors"},
    {Group::users, "Users"},
    {Group::limits, "Limits"},
    {Group::general, "Log and information"},
}};

// One command-line option. A switch has no `value`; it sets `flag` in the
// result. Any other option stores its value with `set`, which says false when
// the value does not fit; the error then reads "NAME wants WANT, not 'VALUE'".
struct OptionEntry {
    std::string_view name;
    Group group;
    std::string_view value;     // what the value is, as --help shows it
    std::string_view help;
    bool (*set)(Options&, const std::string&) = nullptr;
    std::string_view want = {};
    std::string_view alias = {};
    bool ParseResult::*flag = nullptr;   // a switch that ends the parse (--help)
    bool Options::*setting = nullptr;    // a switch that the host runs with
    // An option of two values (`value` names both): the second comes as the
    // next argument, also after --opt=FIRST.
    bool (*settwo)(Options&, const std::string&, const std::string&) = nullptr;
};

// Adding an option: one entry here (and its field in Options).
const OptionEntry kOptions[] = {
    {"--listen", Group::connections, "ADDR:PORT",
     "where callers connect by telnet (default 127.0.0.1:2323; port 0 picks a free one)", setlisten,
     "ADDR:PORT with an IPv4 address and a port 0 to 65535"},
    {"--web", Group::connections, "ADDR:PORT",
     "also take callers in the browser: serve the page with a terminal over HTTP here (off unless given; "
     "port 0 picks a free one)",
     setweb, "ADDR:PORT with an IPv4 address and a port 0 to 65535"},
    {"--web-origin", Group::connections, "ORIGIN",
     "a page allowed to open calls over --web, e.g. https://bbs.example.org behind a proxy, or none to let in "
     "clients that send no Origin (not browsers) (repeatable; default: only the host's own page)",
     [](Options& o, const std::string& v) {
         // The call serves purely as a check: what is stored is the text as typed, not the form
         // normalorigin returns. Each use adds one more origin.
         if (v != kNoOrigin && normalorigin(v).empty()) return false;
         o.weborigins.push_back(v);
         return true;
     },
     "an origin like https://host or http://host:port, or none"},
    {"--web-dir", Group::connections, "DIR", "the page's files (default: share/orvane/web beside the bin/ of orvane)",
     [](Options& o, const std::string& v) { o.webdir = v; return true; }},
    {"--web-cert", Group::connections, "FILE",
     "TLS on --web: the page over HTTPS and its calls over wss: on the same port; FILE is the certificate with its "
     "chain in PEM (an ACME client's fullchain.pem), read again on SIGHUP; needs --web-key",
     [](Options& o, const std::string& v) { o.webcert = v; return true; }},
    {"--web-key", Group::connections, "FILE", "the private key of --web-cert in PEM (privkey.pem), read again on SIGHUP",
     [](Options& o, const std::string& v) { o.webkey = v; return true; }},
    {"--ssh", Group::connections, "ADDR:PORT",
     "also take SSH callers there (off unless given; port 0 picks a free one); the host key is made in the data directory",
     setssh, "ADDR:PORT with an IPv4 address and a port 0 to 65535"},

    {"--door", Group::doors, "[NAME=]PATH",
     "the door that `chat` starts (default: the chat beside orvane); NAME=PATH adds a door that typing NAME "
     "at the prompt starts (repeatable)",
     setdoor, "PATH or NAME=PATH"},
    {"--door-info", Group::doors, "NAME=TEXT",
     "what `doors` says of the door NAME (default: the first line of NAME.txt in the door directory)",
     [](Options& o, const std::string& v) {
         auto eq = v.find('=');
         if (eq == std::string::npos || !doorname(v.substr(0, eq))) return false;
         o.doorinfo.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return true;
     },
     "NAME=TEXT with a door's NAME"},
    {"--door-dir", Group::doors, "DIR", "the directory doors run in, where chat.cfg lives (default: the current one)",
     [](Options& o, const std::string& v) { o.doordir = v; return true; }},
    {"--door-sandbox", Group::doors, "on|require|off",
     "each door in a sandbox of the operating system's: on (default) with what the kernel allows, "
     "require: refuse to start without every layer, off: plain processes",
     [](Options& o, const std::string& v) {
         if (v == "on") o.doorsandbox = SandboxMode::on;
         else if (v == "require") o.doorsandbox = SandboxMode::require;
         else if (v == "off") o.doorsandbox = SandboxMode::off;
         else return false;
         return true;
     },
     "on, require or off"},
    {"--door-path", Group::doors, "PATH", "a further path doors see, read-only, in their sandbox (repeatable)",
     [](Options& o, const std::string& v) {
         if (v.empty() || v[0] != '/') return false;
         o.doorpaths.emplace_back(v);
         return true;
     },
     "an absolute path"},
    {"--door-data", Group::doors, "DIR",
     "where each door program has a data area of its own, DIR/NAME, the one path its doors may write (default: none)",
     [](Options& o, const std::string& v) {
         if (v.empty()) return false;
         o.doordata = v;
         return true;
     },
     "a directory"},
    {"--door-data-size", Group::doors, "MIB",
     "each data area's size in MiB, a file system of its own, DIR/NAME.img, where the host runs as root "
     "(default 64; 0: a plain directory, bounded per file only)",
     [](Options& o, const std::string& v) { return v == "0" ? (o.doordatasize = 0, true) : number(v, 4, 1048576, o.doordatasize); },
     "0, or a number of MiB from 4 to 1048576"},
    {"--door-memory", Group::doors, "MIB",
     "memory each door's sandbox may take, in MiB: its address space, and memory.max where it has a cgroup (default 256)",
     [](Options& o, const std::string& v) { return number(v, 32, 65536, o.doormemory); }, "a number of MiB from 32 to 65536"},
    {"--name", Group::doors, "TEXT", "the BBS's name, as doors are told it (default \"Orvane BBS\")",
     [](Options& o, const std::string& v) { o.bbsname = v; return true; }},
    {"--resignal", Group::doors, "SECONDS", "how long a door's ready wait runs before it is re-signalled (default 10)",
     [](Options& o, const std::string& v) { return number(v, 1, 3600, o.resignal); }, "seconds from 1 to 3600"},

    {"--leave-grace", Group::doors, "MS",
     "time a door has to end after an order to leave before it is killed (default 5000; at shutdown at most 3000)",
     [](Options& o, const std::string& v) { return number(v, 1, 600000, o.leavegracems); },
     "milliseconds from 1 to 600000"},

    {"--data", Group::users, "DIR", "where the user base lives, DIR/users.db; created when missing (default ./data)",
     [](Options& o, const std::string& v) { o.datadir = v; return true; }, {}, "--data-dir"},
    {"--grant-sysop", Group::users, "NAME", "give NAME the sysop's commands at the prompt, and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::grantsysop, v); }},
    {"--revoke-sysop", Group::users, "NAME", "take the sysop's commands from NAME, and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::revokesysop, v); }},
    {"--registration", Group::users, "open|closed",
     "whether a caller may register a new name (kept in the user base, as the sysop's `registration` command "
     "sets it; default: as it was last set, open at first)",
     [](Options& o, const std::string& v) {
         if (v != "open" && v != "closed") return false;
         o.registration = v;
         return true;
     },
     "open or closed"},
    {"--add-user", Group::users, "NAME", "add NAME to the user base, asking its password, and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::add, v); },
},
    {"--set-password", Group::users, "NAME", "give the user NAME a new password, asking it, and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::setpassword, v); },
},
    {"--delete-user", Group::users, "NAME", "delete the user NAME from the user base and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::remove, v); },
},
    {"--list-users", Group::users, {}, "list the users (number, name, last logon, character set, sysop and locked marks) and exit", nullptr,
     {}, {}, nullptr, &Options::listusers},
    {"--add-key", Group::users, "NAME FILE",
     "give the user NAME the SSH public key in FILE (a .pub file, - for standard input) to sign in with, and exit",
     nullptr, {}, {}, nullptr, nullptr,
     [](Options& o, const std::string& name, const std::string& file) {
         return sysop(o, SysopCommand::Action::addkey, name, file);
     }},
    {"--remove-key", Group::users, "NAME FINGERPRINT", "take the key of that fingerprint (SHA256:...) from NAME and exit",
     nullptr, {}, {}, nullptr, nullptr,
     [](Options& o, const std::string& name, const std::string& fingerprint) {
         return sysop(o, SysopCommand::Action::removekey, name, fingerprint);
     }},
    {"--list-keys", Group::users, "NAME", "list the SSH public keys of the user NAME and exit",
     [](Options& o, const std::string& v) { return sysop(o, SysopCommand::Action::listkeys, v); }},
    {"--min-password", Group::users, "N",
     "the fewest characters of a new password, at registration and from the shell (default 8)",
     [](Options& o, const std::string& v) { return number(v, 1, 64, o.minpassword); }, "a number from 1 to 64"},
    {"--password-cost", Group::users, "COST", "work of a new password hash: interactive (default) or min (tests only)",
     [](Options& o, const std::string& v) {
         auto cost = parsehashcost(v);
         if (cost) o.passwordcost = *cost;
         return cost.has_value();
     },
     "interactive or min"},

    {"--nodes", Group::limits, "N", "number of nodes, 1 to 64; a caller takes the lowest free one (default 4)",
     [](Options& o, const std::string& v) { return number(v, 1, 64, o.nodes); }, "a number from 1 to 64"},
    {"--idle-timeout", Group::limits, "SECONDS", "hang up a caller who typed nothing this long, in doors too (default 900)",
     [](Options& o, const std::string& v) { return number(v, 1, 86400, o.idletimeout); }, "seconds from 1 to 86400"},
    {"--logon-timeout", Group::limits, "SECONDS", "hang up a connection that has not logged on by then (default 120)",
     [](Options& o, const std::string& v) { return number(v, 1, 86400, o.logontimeout); }, "seconds from 1 to 86400"},
    {"--max-per-address", Group::limits, "N",
     "connections at once from one address, 0 for no limit (default 4; loopback is limited only when this is given)",
     [](Options& o, const std::string& v) {
         o.limitloopback = true;
         return number(v, 0, 1000, o.maxperaddress);
     },
     "a number from 0 to 1000"},
    {"--message-rate", Group::limits, "N", "pages and messages a caller may send in 10 seconds, 0 for no limit (default 5)",
     [](Options& o, const std::string& v) { return number(v, 0, 1000, o.messagerate); }, "a number from 0 to 1000"},
    {"--registrations-per-hour", Group::limits, "N",
     "new users one network may register in an hour, 0 for no bound (default 10; loopback is held to it only when "
     "this is given)",
     [](Options& o, const std::string& v) {
         o.limitregistrationsloopback = true;
         return number(v, 0, 100000, o.registrationsperhour);
     },
     "a number from 0 to 100000"},
    {"--ipv4-network", Group::limits, "BITS",
     "the leading bits of an IPv4 address that name its network, as the host counts who holds the nodes and who "
     "registers (default 24)",
     [](Options& o, const std::string& v) { return number(v, 1, 32, o.ipv4network); }, "a number from 1 to 32"},
    {"--ipv6-network", Group::limits, "BITS", "the same for IPv6 addresses (default 64)",
     [](Options& o, const std::string& v) { return number(v, 1, 128, o.ipv6network); }, "a number from 1 to 128"},
    {"--fail-delay", Group::limits, "MS", "wait after a first wrong password, doubling per failure (default 1000)",
     [](Options& o, const std::string& v) { return number(v, 0, 600000, o.faildelayms); },
     "milliseconds from 0 to 600000"},
    {"--fail-delay-max", Group::limits, "MS", "the longest wait after wrong passwords (default 30000)",
     [](Options& o, const std::string& v) { return number(v, 0, 600000, o.faildelaymaxms); },
     "milliseconds from 0 to 600000"},

    {"--metrics", Group::general, "ADDR:PORT",
     "serve the host's figures at /metrics in Prometheus' text format here; a port alone is on 127.0.0.1 "
     "(off unless given)",
     setmetrics, "ADDR:PORT or PORT, with an IPv4 address and a port 0 to 65535"},
    {"--log", Group::general, "FILE", "write the log to FILE as well as to standard error (appended; reopened on SIGHUP)",
     [](Options& o, const std::string& v) { o.logfile = v; return true; }},
    {"--trace-ports", Group::general, {},
     "log each hand-over of a node's port between the host and its door (\"port to the door\", \"port back to the "
     "host\") and each ready wait a door asks for (\"ready wait asked\"), for door authors",
     nullptr, {}, {}, nullptr, &Options::traceports},
    {"--version", Group::general, {}, "print the version and exit", nullptr, {}, {}, &ParseResult::version},
    {"--help", Group::general, {}, "print this text and exit", nullptr, {}, "-h", &ParseResult::help},
};

// The test for an empty alias matters: without it an empty argument would match the first entry
// that has no alias. The pointer returned leads into the static table and stays valid for the
// whole run.
const OptionEntry* findoption(std::string_view name)
{
    for (const auto& e : kOptions)
        if (e.name == name || (!e.alias.empty() && e.alias == name)) return &e;
    return nullptr;
}

constexpr std::size_t kWidth = 79;     // --help fits an 80-column terminal
// Counted from 0, so 26 characters stand before the help text.
constexpr std::size_t kHelpColumn = 26;

// Appends `text` word-wrapped from column `column`, the first line starting
// at column `at`.
void wrap(std::string& out, std::string_view text, std::size_t at, std::size_t column)
{
    // `col` is the column the next character goes to; it must follow each append, or the lines
    // break in the wrong place.
    std::size_t col = at;
    bool first = true;
    while (!text.empty()) {
        auto space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // The 1 is the space before the word. At column 70 a word of 8 letters ends at 79 and
        // stays, while one of 9 moves to the next line.
        if (!first && col + 1 + word.size() > kWidth) {
            out += "\n" + std::string(column, ' ');
            col = column;
            // Starting afresh keeps a space from being put before the first word of the new line.
            // A word too long for any line is written there whole.
            first = true;
        }
        if (!first) {
            out += ' ';
            ++col;
        }
        out += word;
        col += word.size();
        first = false;
    }
    out += "\n";
}

}  // namespace

// Runs through the whole table once for each group, so entries appear in table order within their
// group and the table need not be sorted by group.
std::string usage()
{
    std::string out =
        "usage: orvane [OPTION]...\n"
        "The Orvane BBS host: each caller (telnet, SSH, browser) is a node.\n"
        "Every option takes its value as --opt VALUE or --opt=VALUE.\n";
    for (const auto& [group, title] : kGroups) {
        out += "\n" + std::string(title) + ":\n";
        for (const auto& e : kOptions) {
            if (e.group != group) continue;
            std::string left = "  " + std::string(e.name);
            if (!e.value.empty()) left += " " + std::string(e.value);
            std::string help(e.help);
            if (!e.alias.empty()) help += "; " + std::string(e.alias) + " is the same";
            out += left;
            // At least one space must part the option from its help. "  --listen ADDR:PORT" is 20
            // characters and gets 6 spaces; "  --door-sandbox on|require|off" is 31, so its help
            // starts on the next line. The test also keeps the subtraction below from wrapping
            // under zero.
            if (left.size() + 1 > kHelpColumn) {
                out += "\n" + std::string(kHelpColumn, ' ');
            } else {
                out += std::string(kHelpColumn - left.size(), ' ');
            }
            wrap(out, help, kHelpColumn, kHelpColumn);
        }
    }
    return out;
}

std::string versiontext() { return std::string("orvane ") + ORVANE_VERSION; }

namespace {

ParseResult parseall(const std::vector<std::string>& args);

}  // namespace

// With "--help --nodes 99" parseall has already set `help` when it meets the bad number; building
// a fresh result from the error alone drops it.
ParseResult parseoptions(const std::vector<std::string>& args)
{
    ParseResult result = parseall(args);
    // A line with a mistake does nothing else, --help and --version included.
    if (!result.error.empty()) return ParseResult{.error = result.error};
    return result;
}

namespace {

ParseResult parseall(const std::vector<std::string>& args)
{
    ParseResult result;
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string name = a;
        std::optional<std::string> value;
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        const OptionEntry* e = findoption(name);
        if (!e && !a.starts_with("-")) {
            result.error = "unexpected argument '" + a + "': orvane takes only options (orvane --help lists them)";
            return result;
        }
        if (!e) {
            result.error = "unknown option '" + name + "' (orvane --help lists them)";
            return result;
        }
        if (e->setting) {
            if (value) {
                result.error = std::string(e->name) + " takes no value, not '" + *value + "'";
                return result;
            }
            o.*(e->setting) = true;
            continue;
        }
        if (e->flag) {
            if (value) {
                result.error = std::string(e->name) + " takes no value, not '" + *value + "'";
                return result;
            }
            // The rest of the line is still read: a mistake in it is told.
            result.*(e->flag) = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                result.error = name + " needs a value (" + std::string(e->value) + ")";
                return result;
            }
            value = args[++i];
        }
        if (value->empty()) {
            result.error = name + " needs a value (" + std::string(e->value) + "), not ''";
            return result;
        }
        if (e->settwo) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                result.error = name + " needs two values (" + std::string(e->value) + ")";
                return result;
            }
            e->settwo(o, *value, args[++i]);
            continue;
        }
        if (!e->set(o, *value)) {
            result.error = name + " wants " + std::string(e->want) + ", not '" + *value + "'";
            return result;
        }
    }
    if (o.sysopclash || (o.listusers && o.sysop)) {
        result.error = "give one of --add-user, --set-password, --delete-user, --grant-sysop, --revoke-sysop, "
                       "--list-users, --add-key, --remove-key and --list-keys at a time";
        return result;
    }
    if (o.listusers) o.sysop = SysopCommand::Action::list;
    if (o.webcert.empty() != o.webkey.empty()) {
        result.error = o.webcert.empty() ? "--web-key needs --web-cert" : "--web-cert needs --web-key";
        return result;
    }
    if (!o.webcert.empty() && !o.webaddress) {
        result.error = "--web-cert and --web-key need --web ADDR:PORT";
        return result;
    }
    if (result.help || result.version) return result;
    result.options = o;
    return result;
}

}  // namespace

}  // namespace bbs
