// The commands at the main prompt.
#include <charconv>
#include <chrono>
#include <cstdio>

#include <algorithm>
#include <memory>
#include <vector>

#include "bbs/commands/commands_activity.h"
#include "bbs/commands/commands.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

// Beside the doors, in the door directory (bbs/commands/commands_activity.h).

// A node number as the caller typed it, or -1.
int nodearg(const std::string& text, std::string* rest = nullptr)
{
    // The number must fill the whole first word: "3" gives 3, while "3x", an empty text, a leading
    // blank or a number too large for an int give -1. A typed "-5" comes back as -5, so callers
    // test for below 0 and not for -1 alone.
    int n = -1;
    auto end = text.find(' ');
    std::string num = text.substr(0, end);
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (ec != std::errc{} || p != num.data() + num.size()) return -1;
    // Set only when the number was read; otherwise the caller's string stays as it was. Blanks
    // before the rest are dropped and those after it kept, so "3  hello" gives "hello".
    if (rest) {
        *rest = end == std::string::npos ? "" : text.substr(end + 1);
        auto b = rest->find_first_not_of(' ');
        *rest = b == std::string::npos ? "" : rest->substr(b);
    }
    return n;
}

// Like the other answers that end a command, this one shows the prompt again. A path that returned
// without it would leave the caller with no prompt.
void notonline(const Board& board, Node& n, int which)
{
    board.callers().write(n.number, "Node " + std::to_string(which) + " is not online.\r\n");
    board.callers().showprompt(n);
}

// For a command without a node number it can use: how to use it.
void howto(const Board& board, Node& n, const std::string& use)
{
    // Nodes count from 0, so the highest is one less than their number.
    board.callers().write(n.number, "Use: " + use + ", with N a node from 0 to " + std::to_string(board.callers().nodecount() - 1) +
                             " (who shows who is online).\r\n");
    board.callers().showprompt(n);
}

// Indexed by the level typed to hide, so the order must stay that of levels 0, 1 and 2.
constexpr const char* kHideAnswers[] = {
    "You are now listed in who and in searches.",
    "You are now hidden from lists and searches.",
    "You are now hidden from lists; the chat door can still find you by name.",
};

// Pages and messages count against the sender's rate, so that one caller
// cannot flood another's screen.
bool sendallowed(const Board& board, Node& n)
{
    if (n.messages.take(board.callers().clock().now())) return true;
    board.callers().write(n.number, "Too many pages and messages at once; please wait a few seconds.\r\n");
    board.callers().showprompt(n);
    return false;
}

}  // namespace

void installcommands(const Board& board, std::shared_ptr<ActivityNames> activities)
{
    board.addcommand("chat", "chat                 the chat door", [](const Board& board, Node& n, const std::string&) {
        if (!board.startdoor(n)) {
            board.callers().write(n.number, "The door could not be started.\r\n");
            board.callers().showprompt(n);
        }
    });
    board.addcommand("who", "who                  who is online", [activities](const Board& board, Node& n, const std::string&) {
        auto& a = board.arena();
        std::vector<int> shown;
        std::size_t namewidth = 4;
        for (int i = 0; i < board.callers().nodecount(); ++i) {
            if (a.status(i) == kNodeFree || a.name(i).empty()) continue;
            if (a.hidden(i) != 0 && i != n.number) continue;  // hidden from everybody but themselves
            shown.push_back(i);
            namewidth = std::max(namewidth, a.name(i).size());
        }
        auto nameof = [&a, &board](int node) { return node >= 0 && node < board.callers().nodecount() ? a.name(node) : std::string(); };
        // As narrow as the names allow, so that a 40-column screen has room for what each does.
        auto row = [namewidth](const std::string& node, const std::string& name, const std::string& doing) {
            return node + std::string(node.size() < 4 ? 4 - node.size() : 0, ' ') + "  " + name +
                   std::string(namewidth - std::min(namewidth, name.size()), ' ') + "  " + doing + "\r\n";
        };
        std::string out = row("Node", "Name", "Doing");
        for (int i : shown) {
            std::string number = std::to_string(i);
            out += row(std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number, a.name(i),
                       activities->show(a.activity(i), nameof));
        }
        board.callers().write(n.number, board.callers().shown(n.number, out));
        board.callers().showprompt(n);
    });
    board.addcommand("page", "page N               page the caller on node N", [](const Board& board, Node& n, const std::string& args) {
        int target = nodearg(args);
        if (target < 0 || target >= board.callers().nodecount()) {
            howto(board, n, "page N");
            return;
        }
        if (target == n.number) {
            board.callers().write(n.number, "That is your own node; page another caller (who shows who is online).\r\n");
            board.callers().showprompt(n);
            return;
        }
        if (!board.callers().online(target)) {
            notonline(board, n, target);
            return;
        }
        if (!sendallowed(board, n)) return;
        board.callers().notify(target, board.callers().whoami(n.number) + " on node " + std::to_string(n.number) + " is paging you.");
        board.callers().write(n.number, "Paging node " + std::to_string(target) + ".\r\n");
        board.callers().showprompt(n);
    });
    board.addcommand("send", "send N text          a one-line message to node N", [](const Board& board, Node& n, const std::string& args) {
        std::string text;
        int target = nodearg(args, &text);
        if (target < 0 || target >= board.callers().nodecount() || text.empty()) {
            howto(board, n, "send N text");
            return;
        }
        if (!board.callers().online(target)) {
            notonline(board, n, target);
            return;
        }
        if (!sendallowed(board, n)) return;
        board.callers().notify(target, "Message from " + board.callers().whoami(n.number) + " on node " + std::to_string(n.number) + ": " + text);
        board.callers().write(n.number, "Message sent to node " + std::to_string(target) + ".\r\n");
        board.callers().showprompt(n);
    });
    board.addcommand("hide", "hide 0|1|2           0 listed, 1 hidden, 2 hidden from lists only",
                    [](const Board& board, Node& n, const std::string& args) {
                        if (args != "0" && args != "1" && args != "2") {
                            board.callers().write(n.number,
                                       "Use: hide 0 (listed), hide 1 (hidden from lists and searches) or hide 2 "
                                       "(hidden from lists only).\r\n");
                        } else {
                            const int level = args[0] - '0';
                            board.arena().sethidden(n.number, static_cast<word>(level));
                            board.callers().write(n.number, std::string(kHideAnswers[level]) + "\r\n");
                        }
                        board.callers().showprompt(n);
                    });
    board.addcommand("quit", "quit                 log off", [](const Board& board, Node& n, const std::string&) {
        board.callers().write(n.number, "Goodbye, " + board.callers().whoami(n.number) + "!\r\n");
        n.online = nullptr;
        n.atprompt = false;
        board.callers().close(n, "quit");
    });
}

}  // namespace bbs
