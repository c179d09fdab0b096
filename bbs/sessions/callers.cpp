#include "bbs/sessions/callers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bbs/charset/ascii.h"
#include "bbs/connection/connection_texts.h"
#include "bbs/kernel/screen_size.h"
#include "bbs/sessions/host_text.h"
#include "bbs/sessions/node.h"
#include "bbs/terminal/terminal_wrap.h"
#include "bbs/log/log.h"
#include "bbs/users/username.h"

namespace bbs {

namespace {

// The idle limit, and when the caller is warned: a minute before, or at half
// the limit when that is two minutes or less.
std::chrono::milliseconds idlelimit(const Options& o) { return std::chrono::seconds(o.idletimeout); }
std::chrono::milliseconds idlewarning(const Options& o)
{
    auto limit = idlelimit(o);
    return limit > std::chrono::minutes(2) ? limit - std::chrono::minutes(1) : limit / 2;
}

// A visit's length as H:MM:SS.
std::string visitlength(Clock::duration d)
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace

Callers::Callers(asio::io_context& io, Clock& clock, const Options& options, Arena& arena, Kernel& kernel,
                 CallersHost host)
    : host_(std::move(host)),
      io_(io),
      clock_(clock),
      options_(options),
      arena_(arena),
      kernel_(kernel),
      heldwatch_(clock_),
      gate_(options_.maxperaddress, options_.limitloopback, [&clock] { return clock.now(); }, kPendingMax,
            NetworkBits{options_.ipv4network, options_.ipv6network})
{
    for (int n = 0; n < options_.nodes; ++n) {
        nodes_.push_back(std::make_unique<Node>(clock_, n));
        // Posted: the door's call that made room is still being served.
        kernel_.port(n).onroom([this, n] { asio::post(io_, [this, n] { resumeinput(node(n)); }); });
    }
    kernel_.setreadysignal([this](int from, int to) { readysignal(from, to); });
}

Callers::~Callers() = default;

std::string Callers::whoami(int node) { return arena_.name(node); }

bool Callers::connected(int node) const { return nodes_.at(static_cast<std::size_t>(node))->conn != nullptr; }

int Callers::doorof(int node) const { return nodes_.at(static_cast<std::size_t>(node))->door_; }

std::string Callers::terminaltype(int node) const { return nodes_.at(static_cast<std::size_t>(node))->ttype; }

bool Callers::anyconnected() const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->conn != nullptr; });
}

void Callers::typed(int node, const std::vector<std::uint8_t>& bytes)
{
    if (this->node(node).conn) input(this->node(node), bytes.data(), bytes.size());
}

void Callers::resumeheld()
{
    for (auto& n : nodes_)
        if (!n->held_.empty()) resumeinput(*n);
}

// Room that no port event tells of is looked for once a tick while keys are
// held; with none held no timer runs.
void Callers::watchheld()
{
    if (watchingheld_) return;
    watchingheld_ = true;
    heldwatch_.expires_after(std::chrono::milliseconds(kTickMs));
    heldwatch_.async_wait([this](const error_code& ec) {
        watchingheld_ = false;
        if (ec) return;
        resumeheld();
        if (std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return !n->held_.empty() && n->conn; }))
            watchheld();
    });
}

void Callers::doorstarted(Node& n, int task, word mailbox, const std::string& activity)
{
    n.door_ = task;
    n.atprompt = false;
    n.typedahead_.clear();
    n.noticesallowed_ = false;
    n.editor_.clear();
    n.editor_.sethistory(false);
    n.online = nullptr;
    n.onekey_ = nullptr;
    n.prompt_.clear();
    n.readyfrom_.clear();
    n.signalled_ = false;
    n.signalledto_ = -1;
    arena_.setstatus(n.number, kNodeDoor);
    arena_.setactivity(n.number, activity);
    arena_.setdoormailbox(n.number, mailbox);
}

// A split chat sets a scrolling region on its caller's screen and gives it
// back when it ends; a door that could not (it crashed, or the host ends the
// call before the door's last bytes) leaves it set, even in the caller's
// terminal after the call. So the host resets it for a caller who chose the
// split screen, or has it by default (a screen tall enough), keeping the
// cursor where it is (a terminal that takes the split screen takes cursor
// save and restore).
std::string Callers::screenback(const Node& n) const
{
    if (arena_.ansi(n.number) == 0) return {};
    const word layout = arena_.chatlayout(n.number);
    const bool split = layout == kLayoutSplit ||
                       (layout == kLayoutNotChosen && arena_.screenheight(n.number) >= kSplitLeastRows);
    if (!split) return {};
    return "\x1b" "7\x1b[r\x1b" "8";
}

void Callers::sendoffall(const std::string& text, const std::string& why)
{
    for (auto& n : nodes_) {
        if (!n->conn) continue;
        n->conn->write((n->door_ != 0 ? screenback(*n) : std::string()) + text);
        close(*n, why);
    }
}

Node* Callers::attach(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission)
{
    // A task still on a node (a child that outlived its door, until it is
    // ended) could hold the port and read the next caller's keys.
    auto taskon = [this](int node) {
        return std::any_of(kernel_.tasks().begin(), kernel_.tasks().end(),
                           [node](const auto& e) { return e.second.node == node; });
    };
    auto lowestfree = [&]() -> Node* {
        for (auto& n : nodes_)
            if (!n->conn && n->door_ == 0 && arena_.status(n->number) == kNodeFree && !taskon(n->number)) return n.get();
        return nullptr;
    };
    Node* free = stopping() ? nullptr : lowestfree();
    if (!free && !stopping()) {
        // A caller who has not passed the password gives way (the address
        // gate chooses whom: never one who signed in, and one who shows
        // progress only to a caller who signed in).
        const std::uint64_t victim = gate_.victim(!admission.pending());
        for (auto& n : nodes_)
            if (victim != 0 && n->conn && !n->loggedon && n->admission_.id() == victim) {
                giveway(*n);
                free = lowestfree();
                break;
            }
    }
    if (!free) {
        ++figures_.nodesbusy;
        logline("connect from " + peer + ": all nodes are busy");
        return nullptr;
    }
    Node& n = *free;
    int number = n.number;
    // Every event is this visit's (VisitEvents): a connection that gave way
    // for a newer caller closes off its node, and must not reach the next
    // caller's.
    const std::uint64_t visit = n.visit + 1;
    n.conn = std::make_unique<Terminal>(clock_, visitevents(number, visit), make);
    n.admission_ = std::move(admission);
    n.admission_.seated();
    n.spoke_ = false;
    n.address = AddressGate::addressof(peer);
    n.peer_ = peer;
    n.connected_ = clock_.now();
    n.since = std::chrono::system_clock::now();
    n.sysop = false;
    n.closing_.clear();
    n.visit = visit;
    n.lastkey_ = clock_.now();
    n.idlewarned_ = false;
    n.dropped_ = 0;
    n.messages = RateWindow(options_.messagerate, kMessageWindow);
    arena_.clearnode(number);
    arena_.setstatus(number, kNodeLogon);
    arena_.setactivity(number, kActivityLogon);
    kernel_.port(number).attach(n.conn.get());
    kernel_.carrierchanged(number);
    logline(nodename(number) + ": connect from " + peer);
    n.conn->start();
    idle(n);
    // Whatever it sends, a connection that has not logged on by then goes.
    n.logontimer_.expires_after(std::chrono::seconds(options_.logontimeout));
    n.logontimer_.async_wait([this, number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (ec || !x.conn || x.visit != visit || x.loggedon) return;
        sendoff(x, "logon time-out", "\r\nThe logon took too long. Goodbye.\r\n");
    });
    if (logon_) logon_(n);
    return &n;
}

// Only the caller's own bytes count as activity (input() notes the time):
// not a door's output, not a chat partner's keys. The timer is re-armed from
// the last key when it fires, so typing costs no timer work.
void Callers::idle(Node& n)
{
    n.idle_.expires_at(n.lastkey_ + (n.idlewarned_ ? idlelimit(options_) : idlewarning(options_)));
    n.idle_.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        if (!ec && node(number).visit == visit) idlecheck(number);
    });
}

void Callers::idlecheck(int number)
{
    Node& x = node(number);
    if (!x.conn) return;
    auto quiet = clock_.now() - x.lastkey_;
    if (quiet >= idlelimit(options_)) {
        sendoff(x, "idle time-out", "\r\nIdle too long. Goodbye.\r\n");
        return;
    }
    if (quiet >= idlewarning(options_) && !x.idlewarned_) {
        x.idlewarned_ = true;
        const auto now = clock_.now();
        const auto logonend = x.connected_ + std::chrono::seconds(options_.logontimeout);
        if (!x.loggedon && logonend <= x.lastkey_ + idlelimit(options_)) {
            // The logon's own deadline comes first: the warning is for that
            // one, and none when it is due now.
            auto left = std::chrono::floor<std::chrono::seconds>(logonend - now).count();
            if (left >= 1)
                interject(number, "The logon must be done within " + std::to_string(left) +
                                      (left == 1 ? " second." : " seconds."));
        } else {
            auto left = std::chrono::ceil<std::chrono::seconds>(idlelimit(options_) - idlewarning(options_)).count();
            interject(number, "Still there? Without a key you will be hung up in " + std::to_string(left) +
                                  (left == 1 ? " second." : " seconds."));
        }
    }
    idle(x);
}

// Says goodbye and closes; a caller who does not even read that is cut off a
// few seconds later, so a time-out always frees the node.
void Callers::sendoff(Node& n, const std::string& why, const std::string& text)
{
    n.online = nullptr;
    n.conn->write((n.door_ != 0 ? screenback(n) : std::string()) + text);
    close(n, why);
    n.idle_.expires_after(std::chrono::seconds(5));
    n.idle_.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (!ec && x.visit == visit && x.conn) close(x, x.closing_, true);
    });
}

void Callers::endcallnow(Node& n, const std::string& why, const std::string& text)
{
    if (!n.conn) return;
    if (n.conn->queued() == 0) {
        sendoff(n, why, text);  // the goodbye goes out at once, and the close behind it
        return;
    }
    n.online = nullptr;
    close(n, why, true);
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

bool Callers::online(int node)
{
    if (node < 0 || node >= nodecount()) return false;
    Node& n = *nodes_[static_cast<std::size_t>(node)];
    return n.conn && n.loggedon;
}

std::string Callers::wrapped(int node, std::string_view text, int column)
{
    return wraptext(text, wrapwidth(arena_.screenwidth(node)), column);
}

void Callers::write(int node, std::string_view bytes)
{
    Node& n = this->node(node);
    if (n.conn) n.conn->write(wrapped(node, bytes, n.conn->column()));
}

std::string Callers::shown(int node, std::string_view text)
{
    Node& n = this->node(node);
    return hosttext(text, !n.conn || (n.conn->charset() == Charset::Cp437 && n.conn->obeysc1()));
}

void Callers::showtext(int node, std::string_view doortext, bool interjected)
{
    std::string text;
    for (char c : doortext) {
        text += c;
        if (c == '\r') text += '\n';
    }
    Node& n = this->node(node);
    if (!n.conn) return;
    if (n.door_ == 0 || interjected) {
        // Not the node's own door speaking: on its own line, like a notice.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
        interject(node, text);
        return;
    }
    // The node's own door: its text starts on a line of its own when the
    // caller's cursor is not at a line's start (the caller typed part of a
    // line, or the door left one open), unless it starts with a line end.
    if (!n.conn->atlinestart() && !text.empty() && text[0] != '\r' && text[0] != '\n') text.insert(0, "\r\n");
    n.conn->write(text);
}

void Callers::interject(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn) return;
    // At the prompt the line is redrawn below the text: an ANSI terminal
    // clears it first. In a door whose lines the host reads, the door's
    // question and what the caller typed at it are drawn again below the
    // text (as the screen showed them); while the door reads the keys
    // itself, its own line is left standing.
    std::string out;
    std::string redraw;
    if (n.door_ == 0) {
        redraw = wrapped(node, n.prompt_, 0) + n.editor_.shown();
    } else if (const std::string* line = n.conn->line(); line && kernel_.port(node).holder() == 0) {
        redraw = *line;
    } else {
        redraw = n.editor_.shown();
    }
    if (n.door_ == 0 && arena_.ansi(node)) {
        out = "\r\x1b[K";
    } else if (!n.conn->atlinestart()) {
        out = "\r\n";
    }
    out += wrapped(node, shown(node, text), 0);
    out += "\r\n";
    out += redraw;
    n.conn->write(out);
}

void Callers::notify(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn || !n.loggedon) return;
    if (n.door_ && !n.noticesallowed_) {
        // Kept in order up to a bound, and then one line says that more came.
        // (Nothing is written meanwhile, so a caller who does not read is not
        // at risk from these.)
        if (n.notices_.size() < kNoticesKept) {
            n.notices_.push_back(text);
        } else if (n.notices_.size() == kNoticesKept) {
            n.notices_.push_back(kNoticesLost);
        }
        return;
    }
    // The caller does not read: others' notices must not be what cuts it off.
    if (n.conn->queued() > kNoticeDropBound) {
        if (n.dropped_++ == 0) logline(nodename(node) + ": notices dropped (output not read)");
        return;
    }
    interject(node, text);
}

void Callers::flushnotices(int node)
{
    Node& n = this->node(node);
    while (!n.notices_.empty() && n.conn) {
        std::string t = std::move(n.notices_.front());
        n.notices_.pop_front();
        interject(node, t);
    }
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
            write(number, std::string("\r\nPlease press y or n (Enter is ") + (yes ? "y" : "n") + ").\r\n");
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

int Callers::nodeof(const std::string& name, int except) const
{
    for (const auto& n : nodes_)
        if (n->number != except && n->conn && samename(arena_.name(n->number), name)) return n->number;
    return -1;
}

void Callers::meet(int from, int to)
{
    Node& a = node(from);
    Node& b = node(to);
    a.signalledto_ = to;
    if (b.signalledto_ != from || a.chatwith_ >= 0 || b.chatwith_ >= 0 || a.door_ == 0 || b.door_ == 0) return;
    a.chatwith_ = to;
    b.chatwith_ = from;
    a.chatname_ = arena_.name(to);
    b.chatname_ = arena_.name(from);
    a.chatlead_ = false;
    b.chatlead_ = true;
    a.chatsince_ = b.chatsince_ = clock_.now();
    logline(nodename(to) + ": chat with " + logname(b.chatname_) + " on node " + std::to_string(from));
}

// The first of the two doors to end ends the chat for the log.
void Callers::part(Node& n)
{
    n.signalledto_ = -1;
    if (n.chatwith_ < 0) return;
    Node& other = node(n.chatwith_);
    Node& lead = n.chatlead_ ? n : other;
    logline(nodename(lead.number) + ": chat with " + logname(lead.chatname_) + " on node " +
            std::to_string(lead.chatwith_) + " ended after " +
            visitlength(clock_.now() - lead.chatsince_));
    for (Node* x : {&n, &other}) {
        x->chatwith_ = -1;
        x->chatname_.clear();
        x->chatlead_ = false;
    }
}

void Callers::readysignal(int from, int to)
{
    if (from < 0 || from >= nodecount() || to < 0 || to >= nodecount()) return;
    node(from).signalled_ = true;
    meet(from, to);
    Node& n = node(to);
    // A caller whose door signalled already has chosen (the signal answers
    // it); one whose door reads the keys itself is not at the question.
    if (!n.conn || !n.loggedon || n.door_ == 0 || n.signalled_ || kernel_.port(to).holder() != 0) return;
    if (std::find(n.readyfrom_.begin(), n.readyfrom_.end(), from) != n.readyfrom_.end()) return;
    const std::string name = arena_.name(from);
    if (name.empty()) return;
    n.readyfrom_.push_back(from);
    interject(to, name + " is waiting to chat with you: type " + name + ".");
}

void Callers::handport(int node, int task)
{
    Port& port = kernel_.port(node);
    port.setholder(task);
    // A door takes its port for the chat itself, past its ready wait: the
    // handshake is over, and a re-signal would only wake both sides for
    // nothing (the door passes over it).
    endreadywait(this->node(node));
    // What the caller typed at the line input goes to the door instead, its
    // echo erased (but for a masked line, which is not the door's).
    Node& n = this->node(node);
    const std::string typed = n.editor_.masked() ? std::string() : n.editor_.typed();
    n.editor_.clear();
    if (typed.empty()) return;
    std::string erase;
    for (std::size_t i = 0; i < typed.size(); ++i) erase += "\b \b";
    write(node, erase);
    for (char c : typed) port.input(static_cast<std::uint8_t>(c));
}

bool Callers::takeportback(int node, int task)
{
    Port& port = kernel_.port(node);
    if (port.holder() != task) return false;  // nothing to give back
    port.setholder(0);
    std::vector<std::uint8_t> left;
    while (port.hasinput()) left.push_back(port.getc());
    giveback(node, left);
    return true;
}

void Callers::allownotices(int node)
{
    this->node(node).noticesallowed_ = true;
    flushnotices(node);
}

void Callers::holdnotices(int node) { this->node(node).noticesallowed_ = false; }

// Each request is answered once: a later one, or the door's end (taskended
// counts it too), makes an earlier answer stale.
void Callers::endreadywait(Node& n)
{
    n.readywait_++;
    n.resignal_.cancel();
}

void Callers::resignalafter(int node, int task)
{
    Node& n = this->node(node);
    const std::uint64_t mine = ++n.readywait_;
    n.resignal_.expires_after(std::chrono::seconds(options_.resignal));
    n.resignal_.async_wait([this, mine, node, task](const error_code& ec) {
        if (ec) return;
        Node& x = this->node(node);
        if (x.readywait_ != mine || x.door_ != task) return;
        Task* t = kernel_.task(task);
        if (!t) return;
        std::uint8_t m[4] = {kTypeResignal, 0, static_cast<std::uint8_t>(node), 0};
        kernel_.post(t->mailbox, m, sizeof m);
        logline("node " + std::to_string(node) + ": ready wait re-signalled");
    });
}

void Callers::whendrained(int node, int task, std::function<void()> done)
{
    this->node(node).drainwait_.cancel();
    drainpoll(node, task, std::move(done));
}

// Whether the output has gone is looked at once a tick while the wait lasts.
void Callers::drainpoll(int node, int task, std::function<void()> done)
{
    if (!kernel_.task(task)) return;
    if (kernel_.port(node).outputempty()) {
        done();
        return;
    }
    auto& timer = this->node(node).drainwait_;
    timer.expires_after(std::chrono::milliseconds(kTickMs));
    timer.async_wait([this, node, task, done = std::move(done)](const error_code& ec) mutable {
        if (!ec) drainpoll(node, task, std::move(done));
    });
}

void Callers::close(Node& n, const std::string& why, bool now)
{
    if (!n.conn) return;
    if (n.closing_.empty()) n.closing_ = why;
    n.conn->close(now);
}

void Callers::giveway(Node& n)
{
    // Told why, and off the node at once: the connection says its goodbye
    // on its own time (cut off if it does not take it), and the newcomer
    // takes the node now.
    n.closing_ = kDroppedForNewerWhy;
    n.conn->write("\r\n" + std::string(kDroppedForNewer) + "\r\n");
    n.conn->close();
    auto leaving = std::make_unique<Leaving>(clock_);
    Terminal* conn = n.conn.get();
    leaving->cutoff.expires_after(kGoodbyeTime);
    leaving->cutoff.async_wait([conn](const error_code& ec) {
        if (!ec) conn->close(true);
    });
    hangup(n, kDroppedForNewerWhy, leaving.get());
    leaving_[{n.number, n.visit}] = std::move(leaving);
}

// One that gave way has said its goodbye (or was cut off): it goes once
// its own call, which runs this, has returned.
void Callers::leftnode(int number, std::uint64_t visit)
{
    auto it = leaving_.find({number, visit});
    if (it == leaving_.end()) return;
    auto gone = std::shared_ptr<Leaving>(std::move(it->second));
    leaving_.erase(it);
    asio::post(io_, [gone] {});
}

void Callers::hangup(Node& n, const std::string& why, Leaving* leaving)
{
    if (!n.conn) return;
    // Why the host closed it, when it did; else what the connection saw.
    const std::string reason = n.closing_.empty() ? why : n.closing_;
    const std::string length = visitlength(clock_.now() - n.connected_);
    if (n.loggedon)
        logline(nodename(n.number) + ": logoff " + logname(arena_.name(n.number)) + " from " + n.peer_ + " after " +
                length + " (" + reason + ")");
    else
        logline(nodename(n.number) + ": hang-up before logon, from " + n.peer_ + " after " + length + " (" + reason + ")");
    kernel_.port(n.number).detach();
    n.held_.clear();
    n.typedahead_.clear();
    if (leaving) {
        leaving->conn = std::move(n.conn);
    } else {
        auto gone = std::shared_ptr<Connection>(std::move(n.conn));
        asio::post(io_, [gone] {});
    }
    n.admission_ = {};
    n.idle_.cancel();
    n.logontimer_.cancel();
    kernel_.carrierchanged(n.number);
    if (n.door_) {
        host_.leavedoor(n.door_);  // the node is freed once the door is gone
        std::vector<int> children;
        for (const auto& [number, t] : kernel_.tasks())
            if (t.node == n.number && number != n.door_) children.push_back(number);
        for (int child : children) host_.leavedoor(child);
    } else {
        freenode(n);
    }
    if (auto gone = std::move(n.whengone)) {
        n.whengone = nullptr;
        gone();
    }
    if (host_.gone) host_.gone();
}

void Callers::freenode(Node& n)
{
    arena_.clearnode(n.number);
    n.editor_.clear();
    n.editor_.setmasked(false);
    n.editor_.sethistory(false);
    n.editor_.forgethistory();  // the next caller on the node does not see this one's lines
    n.prompt_.clear();
    n.online = nullptr;
    n.onekey_ = nullptr;
    n.swallowenter_ = false;
    n.readyfrom_.clear();
    n.signalled_ = false;
    n.atprompt = false;
    n.loggedon = false;
    n.noticesallowed_ = false;
    n.notices_.clear();
    n.ttype.clear();
    n.sysop = false;
    n.terminal = {};
    n.recalled = {};
    endreadywait(n);
    n.dropped_ = 0;
    n.messages.clear();
    n.idle_.cancel();
    n.logontimer_.cancel();
}

void Callers::passed(Node& n) { n.admission_.settle(); }

void Callers::loggedon(Node& n)
{
    n.loggedon = true;
    n.admission_.settle();  // out of the pending pool: no newer caller can drop it now
    n.logontimer_.cancel();
    arena_.setstatus(n.number, kNodePrompt);
    arena_.setactivity(n.number, kActivityPrompt);
    std::string name = arena_.name(n.number);
    ++figures_.logons;
    logline(nodename(n.number) + ": logon " + logname(name) + " from " + n.peer_);
    write(n.number, "\r\nHello " + name + ", you are on node " + std::to_string(n.number) +
                        ". Type help for the commands.\r\n");
    showprompt(n);
    for (auto& other : nodes_)
        if (other.get() != &n) notify(other->number, name + " has logged on to node " + std::to_string(n.number) + ".");
}

void Callers::taskended(int task, const std::string& how)
{
    for (auto& np : nodes_) {
        Node& n = *np;
        if (n.door_ != task) continue;
        part(n);
        logline(nodename(n.number) + ": door end, " + how);
        n.door_ = 0;
        // The port comes back with the door, also from a child it left
        // behind, and keys typed for it do not wait for the next door.
        kernel_.port(n.number).setholder(0);
        kernel_.port(n.number).clearinput();
        dropheld(n);
        n.noticesallowed_ = false;
        endreadywait(n);
        n.readyfrom_.clear();
        n.signalled_ = false;
        arena_.setdoormailbox(n.number, 0);
        if (n.conn && !stopping()) {
            arena_.setstatus(n.number, kNodePrompt);
            arena_.setactivity(n.number, kActivityPrompt);
            n.editor_.clear();
            n.editor_.setmasked(false);
            // A door may leave its colours set; the host's own text starts plain.
            std::string out = screenback(n) + (arena_.ansi(n.number) ? "\x1b[0m\r\n" : "\r\n");
            for (auto& t : n.notices_) out += shown(n.number, t) + "\r\n";
            n.notices_.clear();
            write(n.number, out);
            showprompt(n);
        } else if (!n.conn) {
            freenode(n);
        }
    }
}

}  // namespace bbs
