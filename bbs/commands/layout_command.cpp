// The layout command at the main prompt: how the chat door lays out a chat
// on this caller's screen, for this call and the calls to come.
#include "bbs/commands/layout_command.h"

#include "bbs/charset/ascii.h"
#include "bbs/logon/terminal_logon.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

void layout(const Board& board, Node& n, const std::string& args)
{
    std::string a;
    for (char c : args)
        if (c != ' ') a += asciilower(c);
    if (!a.empty() && a != "split" && a != "lines") {
        board.callers().write(n.number, "Use: layout, layout split or layout lines\r\n");
        board.callers().showprompt(n);
        return;
    }
    if (a == "split") keeplayout(board, n, ChatLayout::Split);
    if (a == "lines") keeplayout(board, n, ChatLayout::Lines);
    // A caller who chose nothing has the split screen where it can work now.
    const bool fits = board.arena().ansi(n.number) != 0 && board.arena().screenheight(n.number) >= kSplitLeastRows;
    const bool split = n.terminal.layout ? *n.terminal.layout == ChatLayout::Split : fits;
    std::string text;
    if (split) {
        text = "Chat layout: split. Your partner's text above the line, yours below.\r\n";
        // Said now, so the caller is not surprised in the door.
        if (board.arena().ansi(n.number) == 0)
            text += "It takes ANSI screen codes, which your terminal does not: chats stay in lines for now.\r\n";
        else if (board.arena().screenheight(n.number) < kSplitLeastRows)
            text += "It takes a screen of at least " + std::to_string(kSplitLeastRows) +
                    " rows that your terminal reports: chats stay in lines for now.\r\n";
    } else {
        text = "Chat layout: lines. Both callers' text in turn, line by line.\r\n";
    }
    if (!n.terminal.layout)
        text += "You have not chosen one: split where the screen takes ANSI and reports " +
                std::to_string(kSplitLeastRows) + " rows or more, lines elsewhere.\r\n";
    text += "Type layout split or layout lines to change it.\r\n";
    board.callers().write(n.number, text);
    board.callers().showprompt(n);
}

}  // namespace

void installlayoutcommand(const Board& board)
{
    board.addcommand("layout", "layout [split|lines] how the chat door lays out a chat", layout);
}

}  // namespace bbs
