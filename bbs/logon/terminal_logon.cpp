// The logon's part in a caller's terminal: the colour question's default and
// the character set, both remembered per user.
//
// Character set at logon: a set the user chose with the charset command
// holds; else what the terminal showed at connect (and that is remembered);
// else, for a terminal that did not answer, the set the user last had; else
// CP437. A transport whose terminal is known to be UTF-8 (a browser) is always
// UTF-8, and is kept so for the user as a terminal that showed it.
#include <algorithm>
#include <array>
#include <string_view>

#include "bbs/logon/terminal_logon.h"
#include "bbs/charset/ascii.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

// Terminal types that take no screen codes.
constexpr std::array<std::string_view, 8> kPlainTerminals = {"dumb", "unknown", "network", "glasstty",
                                                             "tty33", "tty43", "printer", "hardcopy"};

bool plainterminal(const std::string& ttype)
{
    const std::string t = asciilower(ttype);
    return std::find(kPlainTerminals.begin(), kPlainTerminals.end(), t) != kPlainTerminals.end();
}

// Writes what the node remembers, when it changed (a base that cannot be
// written is asked to write nothing on an ordinary logon).
void keep(const Board& board, Node& n, const TerminalPrefs& now)
{
    n.terminal = now;
    if (now == n.recalled || !board.callers().terminalmemory()) return;
    n.recalled = now;
    board.callers().terminalmemory()->keep(board.arena().name(n.number), now);
}

void settle(Node& n)
{
    if (!n.conn) return;
    TerminalPrefs prefs = n.terminal;
    if (n.conn->knownutf8()) {
        // UTF-8 as a terminal that showed it; a set the user chose stays
        // theirs for other calls.
        if (!prefs.charsetchosen) prefs.charset = Charset::Utf8;
        n.terminal = prefs;
        return;
    }
    Charset use = n.conn->charset();
    if (prefs.charsetchosen && prefs.charset) {
        use = *prefs.charset;
    } else if (!n.conn->answered() && prefs.charset) {
        use = *prefs.charset;
    } else {
        prefs.charset = use;
        prefs.charsetchosen = false;
    }
    if (use != n.conn->charset()) {
        n.conn->setcharset(use);
        logline("node " + std::to_string(n.number) + ": character set " + charsetname(use) +
                (prefs.charsetchosen ? ", as the user chose" : ", as the user last had"));
    }
    // Kept with the colour answer that follows: one write a logon at most.
    n.terminal = prefs;
}

// The chat door reads the layout from the node's user record.
void showlayout(const Board& board, const Node& n)
{
    const auto& chosen = n.terminal.layout;
    board.arena().setchatlayout(n.number, !chosen                      ? kLayoutNotChosen
                                          : *chosen == ChatLayout::Split ? kLayoutSplit
                                                                         : kLayoutLines);
}

}  // namespace

void recallterminal(const Board& board, Node& n, std::function<void()> then)
{
    n.terminal = {};
    n.recalled = {};
    if (!board.callers().terminalmemory()) {
        showlayout(board, n);
        settle(n);
        then();
        return;
    }
    int number = n.number;
    auto visit = n.visit;
    n.online = [](const std::string&) {};  // a line typed meanwhile answers no question yet
    board.callers().terminalmemory()->recall(board.arena().name(number),
                                [&board, number, visit, then = std::move(then)](TerminalPrefs prefs) {
                                    Node& x = board.callers().node(number);
                                    if (!x.conn || x.visit != visit) return;
                                    x.terminal = prefs;
                                    x.recalled = prefs;
                                    showlayout(board, x);
                                    settle(x);
                                    then();
                                });
}

bool colourdefault(const Node& n)
{
    if (n.terminal.ansi) return *n.terminal.ansi;
    return !plainterminal(n.ttype);
}

void keepterminal(const Board& board, Node& n) { keep(board, n, n.terminal); }

void keepcolour(const Board& board, Node& n, bool ansi)
{
    TerminalPrefs now = n.terminal;
    now.ansi = ansi;
    keep(board, n, now);
}

void keepcharset(const Board& board, Node& n, Charset c)
{
    TerminalPrefs now = n.terminal;
    now.charset = c;
    now.charsetchosen = true;
    keep(board, n, now);
}

void keeplayout(const Board& board, Node& n, ChatLayout layout)
{
    TerminalPrefs now = n.terminal;
    now.layout = layout;
    keep(board, n, now);
    showlayout(board, n);
}

}  // namespace bbs
