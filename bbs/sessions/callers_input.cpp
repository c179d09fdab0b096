// Where a caller's keys go: into the port of a door that reads them, else
// through the line editor to the question asked, the door's line or the
// prompt's commands; keys without room wait here, and the caller's
// connection is not read meanwhile. The key's way to this point is in
// callers_events.cpp.
#include "bbs/sessions/callers.h"

#include <cstring>

#include "bbs/charset/ascii.h"
#include "bbs/kernel/screen_size.h"
#include "bbs/sessions/node.h"
#include "bbs/terminal/terminal_wrap.h"

namespace bbs {

void Callers::typed(int node, const std::vector<std::uint8_t>& bytes)
{
    if (this->node(node).conn) input(this->node(node), bytes.data(), bytes.size());
}

void Callers::resumeheld()
{
    for (auto& n : nodes_)
        if (!n->held_.empty()) resumeinput(*n);
}

void Callers::input(Node& n, const std::uint8_t* bytes, std::size_t count)
{
    figures_.keys += count;
    n.lastkey_ = clock_.now();
    n.idlewarned_ = false;
    // The first key of a name shows a caller there (a client that speaks no
    // telnet shows nothing before it); each answer shows more (feed).
    if (!n.loggedon && count > 0 && !std::exchange(n.spoke_, true)) n.admission_.progress();
    if (!n.held_.empty()) {
        // Earlier keys still wait for room: these go behind them.
        n.held_.insert(n.held_.end(), bytes, bytes + count);
        return;
    }
    const std::size_t taken = feed(n, bytes, count);
    if (taken < count && n.conn) {
        // No room for the rest: it waits here, and the caller's connection is
        // not read until it has gone (the caller's keys are never dropped).
        n.held_.assign(bytes + taken, bytes + count);
        n.conn->setreading(false);
        watchheld();
    }
}

std::size_t Callers::feed(Node& n, const std::uint8_t* bytes, std::size_t count)
{
    Port& port = kernel_.port(n.number);
    // Keys put in and handed straight on to a door that waits for them are
    // one change of the port: its mirror is published once, at the end.
    Port::Change change(port);
    std::size_t i = 0;
    for (; i < count && n.conn; ++i) {
        if (port.holder() != 0) {
            // The door reads: the rest goes to its port as it is, as far as there is room.
            i += port.input(bytes + i, count - i);
            break;
        }
        // A door that does not read its mailbox must not let a paste of lines grow it.
        if (n.door_ && doorlinesfull(n)) break;
        const std::uint8_t b = bytes[i];
        if (n.swallowenter_) {
            n.swallowenter_ = false;
            if (b == '\r' || b == '\n') continue;  // the Enter behind a one-key answer
        }
        if (n.onekey_) {
            auto answer = std::move(n.onekey_);  // it may ask the next question
            n.onekey_ = nullptr;
            if (!n.loggedon) n.admission_.progress();
            answer(static_cast<char>(b));
            continue;
        }
        std::optional<std::string> line;
        std::string echo = n.editor_.key(b, line);
        if (!echo.empty()) n.conn->write(echo);
        if (!line) continue;
        // An answer at the logon (a name, a password): progress.
        if (!n.loggedon && !line->empty()) n.admission_.progress();
        if (n.door_) {
            doorline(n, *line);
        } else if (n.online) {
            auto handler = n.online;  // it may set the next one
            handler(*line);
        }
    }
    if (port.holder() != 0) kernel_.portinput(n.number);
    return i;
}

void Callers::resumeinput(Node& n)
{
    if (n.held_.empty() || !n.conn) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(n.held_);
    const std::size_t taken = feed(n, bytes.data(), bytes.size());
    if (!n.conn) return;
    // What is still without room goes in front of anything held meanwhile.
    n.held_.insert(n.held_.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
    if (n.held_.empty()) n.conn->setreading(true);
    else watchheld();
}

void Callers::giveback(int node, const std::vector<std::uint8_t>& bytes)
{
    Node& n = this->node(node);
    if (!n.conn || bytes.empty()) return;
    // Typed before anything still held, so in front of it.
    n.held_.insert(n.held_.begin(), bytes.begin(), bytes.end());
    n.conn->setreading(false);
    asio::post(io_, [this, node] { resumeinput(this->node(node)); });
}

void Callers::dropheld(Node& n)
{
    n.held_.clear();
    if (n.conn) n.conn->setreading(true);
}

bool Callers::doorlinesfull(Node& n)
{
    const Task* t = kernel_.task(n.door_);
    return t && kernel_.mailboxes().count(t->mailbox) >= kDoorLinesKept;
}

void Callers::doorline(Node& n, const std::string& line)
{
    // A line typed at the host's input while the door does not hold the port:
    // to the door as a type-1 message, the text without the CR.
    std::vector<std::uint8_t> m(4 + line.size() + 1, 0);
    m[0] = kTypeText;
    m[2] = static_cast<std::uint8_t>(n.number);
    std::memcpy(m.data() + 4, line.data(), line.size());
    Task* t = kernel_.task(n.door_);
    if (!t) return;
    kernel_.post(t->mailbox, std::move(m));
}

void Callers::ask(Node& n, const std::string& prompt, std::function<void(const std::string&)> online, bool masked,
                  std::size_t most)
{
    n.prompt_ = prompt;
    n.online = std::move(online);
    n.onekey_ = nullptr;
    n.editor_.clear();
    n.editor_.setmasked(masked);
    n.editor_.setmost(most);
    n.editor_.sethistory(false);
    write(n.number, prompt);
}

void Callers::askyesno(Node& n, const std::string& question, bool yes, std::function<void(bool)> answer)
{
    askyesno(n, question, yes, std::move(answer), false);
}

void Callers::askyesno(Node& n, const std::string& question, bool yes, std::function<void(bool)> answer, bool hinted)
{
    ask(n, question + (yes ? " (Y/n, one key) " : " (y/N, one key) "), [](const std::string&) {});
    const int number = n.number;
    n.onekey_ = [this, number, question, yes, answer = std::move(answer), hinted](char c) {
        yesnokey(number, question, yes, answer, hinted, c);
    };
}

void Callers::yesnokey(int number, const std::string& question, bool yes, const std::function<void(bool)>& answer,
                       bool hinted, char c)
{
    Node& x = node(number);
    const char l = asciilower(c);
    const bool enter = c == '\r' || c == '\n';
    if (!enter && l != 'y' && l != 'n') {
        // Another key: said once, and the question stands; further keys
        // typed ahead of an answer are passed over without a word.
        if (!hinted) {
            // Built in steps: GCC 12 warns of bounds, wrongly, at a chain of + here.
            std::string hint = "\r\nPlease press y or n (Enter is ";
            hint += yes ? 'y' : 'n';
            hint += ").\r\n";
            write(number, hint);
            askyesno(x, question, yes, answer, true);
            return;
        }
        x.onekey_ = [this, number, question, yes, answer](char k) { yesnokey(number, question, yes, answer, true, k); };
        return;
    }
    const bool result = enter ? yes : l == 'y';
    x.swallowenter_ = !enter;
    x.prompt_.clear();
    x.online = nullptr;
    write(number, result ? "Yes\r\n" : "No\r\n");
    answer(result);
}

void Callers::showprompt(Node& n)
{
    n.atprompt = true;
    int number = n.number;
    ask(n, "Main> ", [this, number](const std::string& line) { prompted(node(number), line); });
    n.editor_.sethistory(true);
    if (n.typedahead_.empty()) return;
    // A line typed while the last command waited: shown after the prompt, as
    // it would have been typed there, and taken now.
    std::string line = std::move(n.typedahead_.front());
    n.typedahead_.pop_front();
    write(number, line + "\r\n");
    prompted(n, line);
}

void Callers::holdlines(Node& n)
{
    const int number = n.number;
    n.online = [this, number](const std::string& line) {
        Node& x = node(number);
        if (x.typedahead_.size() < kTypedAhead) x.typedahead_.push_back(line);
    };
}

void Callers::editkey(Node& n, EditKey k)
{
    // Only the host's own line input edits: a door that reads the keys
    // itself never sees these, nor does a one-key question.
    if (!n.conn || n.onekey_ || !n.held_.empty() || kernel_.port(n.number).holder() != 0) return;
    if (!n.online && n.door_ == 0) return;
    std::string echo = n.editor_.edit(k);
    if (!echo.empty()) n.conn->write(echo);
}

void Callers::addcommand(const std::string& name, const std::string& help, Command c)
{
    commands_[name] = CommandEntry{help, std::move(c)};
}

void Callers::addsysopcommand(const std::string& name, const std::string& help, Command c)
{
    commands_[name] = CommandEntry{help, std::move(c), true};
}

void Callers::prompted(Node& n, const std::string& line)
{
    auto begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) {
        showprompt(n);
        return;
    }
    auto end = line.find(' ', begin);
    std::string word = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    word = asciilower(word);
    std::string args = end == std::string::npos ? "" : line.substr(end + 1);
    auto a = args.find_first_not_of(' ');
    args = a == std::string::npos ? "" : args.substr(a);
    if (word == "help" || word == "?") {
        help(n);
        return;
    }
    if (word == "color") word = "colour";
    auto it = commands_.find(word);
    if (it == commands_.end() || (it->second.sysop && !sysopcheck_)) {
        unknown(n, word);
        return;
    }
    auto run = it->second.run;
    if (!it->second.sysop) {
        run(n, args);
        return;
    }
    // What is typed meanwhile waits for the prompt.
    holdlines(n);
    sysopcheck_(n, [this, number = n.number, visit = n.visit, run, args, word](bool sysop) {
        Node& x = node(number);
        if (!x.conn || x.visit != visit || !x.loggedon) return;
        x.sysop = sysop;
        if (sysop) run(x, args);
        else unknown(x, word);
    });
}

void Callers::unknown(Node& n, const std::string& word)
{
    write(n.number, "Unknown command '" + word.substr(0, 20) + "'. Type help for the commands.\r\n");
    showprompt(n);
}

// A line of the help, wrapped at the width with its second lines under its
// text: under the description (whose column the list keeps after a command
// field of 20) where that leaves it room enough, else under the command.
std::string Callers::helpentry(const std::string& entry, int width)
{
    constexpr std::size_t kTextColumn = 2 + 20 + 1;
    constexpr int kLeastRoom = 12;
    const std::size_t name = entry.find_first_not_of(' ');
    std::size_t text = kTextColumn;
    while (text < entry.size() && (entry[text] == ' ' || entry[text - 1] != ' ')) ++text;
    int indent = name == std::string::npos ? 0 : static_cast<int>(name);
    if (text < entry.size() && width - static_cast<int>(text) >= kLeastRoom) indent = static_cast<int>(text);
    return wraptext(entry, width, 0, indent) + "\r\n";
}

void Callers::help(Node& n)
{
    std::string text = "Commands:\r\n";
    const int width = wrapwidth(arena_.screenwidth(n.number));
    for (auto& [name, entry] : commands_)
        if (!entry.sysop || n.sysop) text += helpentry("  " + entry.help, width);
    text += "  help or ?            this list\r\n";
    text += "Left and right move along the line; up and down bring back the last lines.\r\n";
    write(n.number, text);
    showprompt(n);
}

}  // namespace bbs
