// The charset and colour commands at the main prompt: each shows the
// caller's setting and changes it for this call and the calls to come.
#include "bbs/commands/terminal_commands.h"

#include "bbs/charset/ascii.h"
#include "bbs/logon/terminal_logon.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

// Some characters of the code page's upper half, so the caller sees whether they look right.
constexpr char kSample[] = "\x82\x8a\x85\x81\x94\xa4\xe1 \xb0\xb1\xb2\xdb \xc9\xcd\xbb";

void charset(const Board& board, Node& n, const std::string& args)
{
    std::string a;
    for (char c : args)
        if (c != ' ' && c != '-') a += asciilower(c);
    if (!a.empty() && a != "utf8" && a != "cp437") {
        board.callers().write(n.number, "Use: charset, charset utf8 or charset cp437\r\n");
        board.callers().showprompt(n);
        return;
    }
    if (!n.conn) return;
    if (!a.empty()) {
        Charset c = a == "utf8" ? Charset::Utf8 : Charset::Cp437;
        if (n.conn->knownutf8() && c != Charset::Utf8) {
            board.callers().write(n.number, "Your terminal is known to be UTF-8; that stays.\r\n");
            board.callers().showprompt(n);
            return;
        }
        n.conn->setcharset(c);
        if (!n.conn->knownutf8()) keepcharset(board, n, c);
    }
    Charset now = n.conn->charset();
    std::string text = "Character set: ";
    text.append(charsetname(now)).append(". ").append(kSample);
    text.append("\r\nIf those look wrong, type charset ");
    text.append(now == Charset::Utf8 ? "cp437" : "utf8").append(".\r\n");
    board.callers().write(n.number, text);
    board.callers().showprompt(n);
}

// The colour answer, kept for the calls to come as the logon's question
// would have kept it.
void colour(const Board& board, Node& n, const std::string& args)
{
    std::string a;
    for (char c : args)
        if (c != ' ') a += asciilower(c);
    const bool on = a == "on" || a == "yes" || a == "y";
    const bool off = a == "off" || a == "no" || a == "n";
    if (!a.empty() && !on && !off) {
        board.callers().write(n.number, "Use: colour, colour on or colour off\r\n");
        board.callers().showprompt(n);
        return;
    }
    if (on || off) {
        board.arena().setansi(n.number, on ? 1 : 0);
        keepcolour(board, n, on);
    }
    const bool now = board.arena().ansi(n.number) != 0;
    std::string text = now ? "Colour is on (ANSI screen codes): \x1b[1;36mcyan\x1b[0m, \x1b[1;35mmagenta\x1b[0m."
                           : "Colour is off: no screen codes are sent.";
    text += now ? " Type colour off to turn it off." : " Type colour on to turn it on.";
    board.callers().write(n.number, text + "\r\n");
    board.callers().showprompt(n);
}

}  // namespace

void installterminalcommands(const Board& board)
{
    board.addcommand("charset", "charset [utf8|cp437] your character set", charset);
    board.addcommand("colour", "colour [on|off]      ANSI colours, for this and later calls", colour);
}

}  // namespace bbs
