// The logon's part in a caller's terminal: the colour question's default and
// the character set, both remembered per user.
//
// Character set at logon: a set the user chose with the charset command
// holds; else what the terminal showed at connect (and that is remembered);
// else, for a terminal that did not answer, the set the user last had; else
// CP437. A transport whose terminal is known to be UTF-8 is always UTF-8.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "bbs/host.h"
#include "bbs/log.h"

namespace bbs {

namespace {

// Terminal types that take no screen codes.
constexpr std::array<std::string_view, 8> kPlainTerminals = {"dumb", "unknown", "network", "glasstty",
                                                             "tty33", "tty43", "printer", "hardcopy"};

bool plainterminal(const std::string& ttype)
{
    std::string t;
    for (char c : ttype) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kPlainTerminals.begin(), kPlainTerminals.end(), t) != kPlainTerminals.end();
}

TerminalPrefs loadprefs(Host& host, Node& n)
{
    if (!host.terminalmemory()) return {};
    return host.terminalmemory()->load(host.arena().name(n.number));
}

}  // namespace

bool colourdefault(Host& host, Node& n)
{
    if (auto remembered = loadprefs(host, n).ansi) return *remembered;
    return !plainterminal(n.ttype);
}

void remembercolour(Host& host, Node& n, bool ansi)
{
    if (host.terminalmemory()) host.terminalmemory()->saveansi(host.arena().name(n.number), ansi);
}

void applycharset(Host& host, Node& n)
{
    if (!n.conn || n.conn->knownutf8()) return;
    TerminalPrefs prefs = loadprefs(host, n);
    Charset use = n.conn->charset();
    bool chosen = prefs.charsetchosen && prefs.charset;
    if (chosen) {
        use = *prefs.charset;
    } else if (!n.conn->answered() && prefs.charset) {
        use = *prefs.charset;
    }
    if (use != n.conn->charset()) {
        n.conn->setcharset(use);
        logline("node " + std::to_string(n.number) + ": character set " + (use == Charset::Utf8 ? "UTF-8" : "CP437") +
                (chosen ? ", as the user chose" : ", as the user last had"));
    }
    if (host.terminalmemory()) host.terminalmemory()->savecharset(host.arena().name(n.number), use, chosen);
}

}  // namespace bbs
