#include "bbs/host.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bbs/log/log.h"
#include "host/formats.h"

namespace bbs {

namespace {


std::filesystem::path besideself(const std::string& name)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(name) : self.parent_path() / name;
}

}  // namespace

word Request::type() const
{
    return message.bytes.size() >= 2 ? static_cast<word>(message.bytes[0] | (message.bytes[1] << 8)) : 0;
}

word Request::arg() const
{
    return message.bytes.size() >= 4 ? static_cast<word>(message.bytes[2] | (message.bytes[3] << 8)) : 0;
}

std::string Request::text() const
{
    std::string t;
    for (std::size_t i = 4; i < message.bytes.size() && message.bytes[i] != 0; ++i)
        t += static_cast<char>(message.bytes[i]);
    return t;
}

const RequestTable::Entry* RequestTable::find(word type) const
{
    auto it = handlers_.find(type);
    return it == handlers_.end() ? nullptr : &it->second;
}

Host::Host(asio::io_context& io, Options options)
    : io_(io),
      options_(std::move(options)),
      arena_(options_.nodes),
      kernel_(arena_, [&io](std::function<void()> f) { asio::post(io, std::move(f)); }),
      gate_(options_.maxperaddress, options_.limitloopback),
      acceptor_(io),
      acceptwait_(io),
      ticker_(io),
      doors_(io, kernel_, arena_, options_.doordir, std::chrono::milliseconds(options_.leavegracems))
{
    doors_.onended([this](int task, int, const std::string& how) { taskended(task, how); });
    if (options_.door.empty()) options_.door = besideself("chat");
    if (options_.datadir.empty()) options_.datadir = options_.doordir;
    for (int n = 0; n < options_.nodes; ++n) {
        nodes_.push_back(std::make_unique<Node>(io_, n));
        // Posted: the door's call that made room is still being served.
        kernel_.port(n).onroom([this, n] { asio::post(io_, [this, n] { resumeinput(node(n)); }); });
    }
    kernel_.sethostmail([this](word mb, const Message& m) { hostmail(mb, m); });
    kernel_.setlogger([](const std::string& s) { logline(s); });
    installmodules(*this);
    tick();
}

Host::~Host() = default;

asio::ip::tcp::endpoint Host::listen()
{
    asio::ip::tcp::endpoint ep(asio::ip::make_address(options_.address), options_.port);
    try {
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " +
                                 e.code().message());
    }
    accept();
    return acceptor_.local_endpoint();
}

void Host::accept()
{
    acceptor_.async_accept([this](const error_code& ec, asio::ip::tcp::socket s) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            acceptfailed(ec);
            return;
        }
        if (acceptbackoff_.count() != 0) logline("accepting callers again");
        acceptbackoff_ = {};
        connect(std::move(s));
        if (acceptor_.is_open()) accept();
    });
}

// An accept that fails (descriptors exhausted, memory short) fails again at
// once while the cause lasts: the caller waits in the listen queue while the
// host tries again after a pause that grows to a second, logged once.
void Host::acceptfailed(const error_code& ec)
{
    if (acceptbackoff_.count() == 0) {
        logline("cannot accept callers: " + ec.message() + "; trying again");
        acceptbackoff_ = std::chrono::milliseconds(50);
    } else {
        acceptbackoff_ = std::min<std::chrono::milliseconds>(acceptbackoff_ * 2, std::chrono::seconds(1));
    }
    acceptwait_.expires_after(acceptbackoff_);
    acceptwait_.async_wait([this](const error_code& e) {
        if (!e && acceptor_.is_open()) accept();
    });
}

void Host::connect(asio::ip::tcp::socket s)
{
    error_code ec;
    auto ep = s.remote_endpoint(ec);
    std::string peer = ec ? "unknown" : ep.address().to_string() + ":" + std::to_string(ep.port());
    auto turnaway = [&s](const std::string& line) {
        // One short line into an empty send buffer: the write does not block.
        error_code e;
        std::string text = line + "\r\n";
        s.non_blocking(false, e);
        asio::write(s, asio::buffer(text), e);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, e);
        s.close(e);
    };
    if (ec) {
        turnaway("");
        return;
    }
    auto admitted = gate_.admit(ep.address());
    if (auto* refusal = std::get_if<std::string>(&admitted)) {
        logline("connect from " + peer + ": refused: " + *refusal);
        turnaway(*refusal);
        return;
    }
    auto* socket = &s;
    Node* n = attach(peer, [socket](Connection::Handlers h) {
        return std::make_unique<TelnetConnection>(std::move(*socket), std::move(h));
    }, std::move(std::get<AddressGate::Pass>(admitted)));
    if (!n) turnaway("All nodes are busy.");
}

Node* Host::attach(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission)
{
    // A task still on a node (a child that outlived its door, until it is
    // ended) could hold the port and read the next caller's keys.
    auto taskon = [this](int node) {
        return std::any_of(kernel_.tasks().begin(), kernel_.tasks().end(),
                           [node](const auto& e) { return e.second.node == node; });
    };
    Node* free = nullptr;
    for (auto& n : nodes_) {
        if (!n->conn && n->door == 0 && arena_.status(n->number) == kNodeFree && !taskon(n->number)) {
            free = n.get();
            break;
        }
    }
    if (!free || stopping_) {
        logline("connect from " + peer + ": all nodes are busy");
        return nullptr;
    }
    Node& n = *free;
    int number = n.number;
    Connection::Handlers h;
    h.bytes = [this, number](const std::uint8_t* p, std::size_t c) { input(node(number), p, c); };
    h.width = [this, number](int w) {
        // 0 means the client does not know; a huge width is clamped.
        if (w <= 0) w = 80;
        if (w > kMaxScreenWidth) w = kMaxScreenWidth;
        arena_.setscreenwidth(number, static_cast<word>(w));
    };
    h.ttype = [this, number](const std::string& t) { node(number).ttype = t.substr(0, 40); };
    h.drained = [this, number] {
        kernel_.portdrained(number);
        Node& x = node(number);
        if (x.dropped == 0 || !x.conn || x.conn->queued() > kNoticeDropBound) return;
        // The caller reads again: say what it missed.
        std::size_t d = x.dropped;
        x.dropped = 0;
        notify(number, std::to_string(d) + (d == 1 ? " notice was" : " notices were") + " dropped while you were away.");
    };
    // The host's own output (echo, notices, texts) fills the queue too.
    h.grew = [this, number] { kernel_.port(number).publish(); };
    h.closed = [this, number](const std::string& why) { hangup(node(number), why); };
    Terminal::Setup terminal;
    terminal.ansi = [this, number] { return arena_.ansi(number) != 0; };
    terminal.found = [number](Charset c, bool answered) {
        logline(nodename(number) + ": terminal " + (c == Charset::Utf8 ? "UTF-8" : "CP437") +
                (answered ? "" : " (no answer to the cursor report)"));
    };
    n.conn = std::make_unique<Terminal>(io_, std::move(h), make, std::move(terminal));
    n.admission = std::move(admission);
    n.address = AddressGate::addressof(peer);
    n.peer = peer;
    n.connected = std::chrono::steady_clock::now();
    n.closing.clear();
    n.visit++;
    n.lastkey = std::chrono::steady_clock::now();
    n.idlewarned = false;
    n.dropped = 0;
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
    n.logon.expires_after(std::chrono::seconds(options_.logontimeout));
    n.logon.async_wait([this, number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (ec || !x.conn || x.visit != visit || x.loggedon) return;
        sendoff(x, "logon time-out", "\r\nThe logon took too long. Goodbye.\r\n");
    });
    beginlogon(*this, n);
    return &n;
}

namespace {

constexpr std::chrono::milliseconds kShutdownGrace{3000};  // the most a door has at shutdown
constexpr std::chrono::milliseconds kGoodbyeGrace{1500};   // then the callers' goodbyes go out

// The idle limit, and when the caller is warned: a minute before, or at half
// the limit when that is two minutes or less.
std::chrono::milliseconds idlelimit(const Options& o) { return std::chrono::seconds(o.idletimeout); }
std::chrono::milliseconds idlewarning(const Options& o)
{
    auto limit = idlelimit(o);
    return limit > std::chrono::minutes(2) ? limit - std::chrono::minutes(1) : limit / 2;
}

}  // namespace

// Only the caller's own bytes count as activity (input() notes the time):
// not a door's output, not a chat partner's keys. The timer is re-armed from
// the last key when it fires, so typing costs no timer work.
void Host::idle(Node& n)
{
    n.idle.expires_at(n.lastkey + (n.idlewarned ? idlelimit(options_) : idlewarning(options_)));
    n.idle.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        if (!ec && node(number).visit == visit) idlecheck(number);
    });
}

void Host::idlecheck(int number)
{
    Node& x = node(number);
    if (!x.conn) return;
    auto quiet = std::chrono::steady_clock::now() - x.lastkey;
    if (quiet >= idlelimit(options_)) {
        sendoff(x, "idle time-out", "\r\nIdle too long. Goodbye.\r\n");
        return;
    }
    if (quiet >= idlewarning(options_) && !x.idlewarned) {
        x.idlewarned = true;
        auto left = std::chrono::ceil<std::chrono::seconds>(idlelimit(options_) - idlewarning(options_)).count();
        interject(number, "Still there? Without a key you will be hung up in " + std::to_string(left) +
                              (left == 1 ? " second." : " seconds."));
    }
    idle(x);
}

// Says goodbye and closes; a caller who does not even read that is cut off a
// few seconds later, so a time-out always frees the node.
void Host::sendoff(Node& n, const std::string& why, const std::string& text)
{
    n.online = nullptr;
    n.conn->write(text);
    close(n, why);
    n.idle.expires_after(std::chrono::seconds(5));
    n.idle.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (!ec && x.visit == visit && x.conn) close(x, x.closing, true);
    });
}

void Host::input(Node& n, const std::uint8_t* bytes, std::size_t count)
{
    n.lastkey = std::chrono::steady_clock::now();
    n.idlewarned = false;
    if (!n.held.empty()) {
        // Earlier keys still wait for room: these go behind them.
        n.held.insert(n.held.end(), bytes, bytes + count);
        return;
    }
    const std::size_t taken = feed(n, bytes, count);
    if (taken < count && n.conn) {
        // No room for the rest: it waits here, and the caller's connection is
        // not read until it has gone (the caller's keys are never dropped).
        n.held.assign(bytes + taken, bytes + count);
        n.conn->setreading(false);
    }
}

std::size_t Host::feed(Node& n, const std::uint8_t* bytes, std::size_t count)
{
    Port& port = kernel_.port(n.number);
    std::size_t i = 0;
    for (; i < count && n.conn; ++i) {
        if (port.holder() != 0) {
            if (!port.input(bytes[i])) break;
            continue;
        }
        // A door that does not read its mailbox must not let a paste of lines grow it.
        if (n.door && doorlinesfull(n)) break;
        std::optional<std::string> line;
        std::string echo = n.editor.key(bytes[i], line);
        if (!echo.empty()) n.conn->write(echo);
        if (!line) continue;
        if (n.door) {
            doorline(n, *line);
        } else if (n.online) {
            auto handler = n.online;  // it may set the next one
            handler(*line);
        }
    }
    if (port.holder() != 0) kernel_.portinput(n.number);
    return i;
}

void Host::resumeinput(Node& n)
{
    if (n.held.empty() || !n.conn) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(n.held);
    const std::size_t taken = feed(n, bytes.data(), bytes.size());
    if (!n.conn) return;
    // What is still without room goes in front of anything held meanwhile.
    n.held.insert(n.held.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
    if (n.held.empty()) n.conn->setreading(true);
}

void Host::giveback(int node, const std::vector<std::uint8_t>& bytes)
{
    Node& n = this->node(node);
    if (!n.conn || bytes.empty()) return;
    // Typed before anything still held, so in front of it.
    n.held.insert(n.held.begin(), bytes.begin(), bytes.end());
    n.conn->setreading(false);
    asio::post(io_, [this, node] { resumeinput(this->node(node)); });
}

void Host::dropheld(Node& n)
{
    n.held.clear();
    if (n.conn) n.conn->setreading(true);
}

bool Host::doorlinesfull(Node& n)
{
    const Task* t = kernel_.task(n.door);
    return t && kernel_.mailboxes().count(t->mailbox) >= kDoorLinesKept;
}

void Host::doorline(Node& n, const std::string& line)
{
    // A line typed at the host's input while the door does not hold the port:
    // to the door as a type-1 message, the text without the CR.
    std::vector<std::uint8_t> m(4 + line.size() + 1, 0);
    m[0] = kTypeText;
    m[2] = static_cast<std::uint8_t>(n.number);
    std::memcpy(m.data() + 4, line.data(), line.size());
    Task* t = kernel_.task(n.door);
    if (!t) return;
    kernel_.post(t->mailbox, std::move(m));
}

int Host::nodeoftask(int task)
{
    Task* t = kernel_.task(task);
    return t ? t->node : -1;
}

bool Host::online(int node)
{
    if (node < 0 || node >= nodecount()) return false;
    Node& n = *nodes_[static_cast<std::size_t>(node)];
    return n.conn && n.loggedon;
}

void Host::refuse(const Request& r, const std::string& why)
{
    if (!refused_.insert({r.sender, r.type()}).second) return;
    logline((r.node >= 0 ? nodename(r.node) + ": " : std::string()) + "refused request type " +
            std::to_string(r.type()) + " from task " + std::to_string(r.sender) + ": " + why +
            " (further ones of this type from the task are not logged)");
}

// ------------------------------------------------------------------ output

void Host::write(int node, std::string_view bytes)
{
    Node& n = this->node(node);
    if (n.conn) n.conn->write(bytes);
}

void Host::showtext(int node, std::string_view doortext, bool interjected)
{
    std::string text;
    for (char c : doortext) {
        text += c;
        if (c == '\r') text += '\n';
    }
    Node& n = this->node(node);
    if (!n.conn) return;
    if (n.door == 0 || interjected) {
        // Not the node's own door speaking: on its own line, like a notice.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
        interject(node, text);
        return;
    }
    n.conn->write(text);
}

void Host::interject(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn) return;
    // At the prompt the line is redrawn below the text: an ANSI terminal
    // clears it first; in a door the door's own line is left standing.
    std::string out;
    if (n.door == 0 && arena_.ansi(node)) {
        out = "\r\x1b[K";
    } else if (!n.conn->atlinestart()) {
        out = "\r\n";
    }
    out += text;
    out += "\r\n";
    if (n.door == 0) out += n.prompt;
    out += n.editor.shown();
    n.conn->write(out);
}

void Host::notify(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn || !n.loggedon) return;
    if (n.door && !n.noticesallowed) {
        // Kept in order up to a bound, and then one line says that more came.
        // (Nothing is written meanwhile, so a caller who does not read is not
        // at risk from these.)
        if (n.notices.size() < kNoticesKept) {
            n.notices.push_back(text);
        } else if (n.notices.size() == kNoticesKept) {
            n.notices.push_back(kNoticesLost);
        }
        return;
    }
    // The caller does not read: others' notices must not be what cuts it off.
    if (n.conn->queued() > kNoticeDropBound) {
        if (n.dropped++ == 0) logline(nodename(node) + ": notices dropped (output not read)");
        return;
    }
    interject(node, text);
}

void Host::flushnotices(int node)
{
    Node& n = this->node(node);
    while (!n.notices.empty() && n.conn) {
        std::string t = std::move(n.notices.front());
        n.notices.pop_front();
        interject(node, t);
    }
}

void Host::ask(Node& n, const std::string& prompt, std::function<void(const std::string&)> online, bool masked)
{
    n.prompt = prompt;
    n.online = std::move(online);
    n.editor.clear();
    n.editor.setmasked(masked);
    write(n.number, prompt);
}

void Host::showprompt(Node& n)
{
    n.atprompt = true;
    int number = n.number;
    ask(n, "Main> ", [this, number](const std::string& line) { prompted(node(number), line); });
}

void Host::addcommand(const std::string& name, const std::string& help, Command c)
{
    commands_[name] = CommandEntry{help, std::move(c)};
}

void Host::prompted(Node& n, const std::string& line)
{
    auto begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) {
        showprompt(n);
        return;
    }
    auto end = line.find(' ', begin);
    std::string word = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string args = end == std::string::npos ? "" : line.substr(end + 1);
    auto a = args.find_first_not_of(' ');
    args = a == std::string::npos ? "" : args.substr(a);
    if (word == "help") {
        std::string text = "Commands:\r\n";
        for (auto& [name, entry] : commands_) text += "  " + entry.help + "\r\n";
        text += "  help                 this list\r\n";
        write(n.number, text);
        showprompt(n);
        return;
    }
    auto it = commands_.find(word);
    if (it == commands_.end()) {
        write(n.number, "Unknown command '" + word.substr(0, 20) + "'. Type help for the commands.\r\n");
        showprompt(n);
        return;
    }
    auto run = it->second.run;
    run(*this, n, args);
}

// ------------------------------------------------------------------- doors

bool Host::startdoor(Node& n)
{
    // Shutting down: doors already told to leave are all there should be.
    if (n.door || stopping_) return false;
    int t = doors_.spawn(options_.door, n.number, 0);
    if (t == 0) return false;
    Task* task = kernel_.task(t);
    n.door = t;
    n.atprompt = false;
    n.noticesallowed = false;
    n.editor.clear();
    n.online = nullptr;
    n.prompt.clear();
    arena_.setstatus(n.number, kNodeDoor);
    arena_.setactivity(n.number, kActivityDoor);
    arena_.setdoormailbox(n.number, task->mailbox);
    logline(nodename(n.number) + ": door start " + options_.door.filename().string() + " (task " +
            std::to_string(t) + ", pid " + std::to_string(doors_.pid(t)) + ")");
    StartupMessage m{};
    m.type = kTypeStart;
    m.node = static_cast<word>(n.number);
    m.ownmailbox = task->mailbox;
    m.hostmailbox = Kernel::nodemailbox(n.number);
    m.usertable = arena_.usertable();
    m.nodetable = arena_.nodetable();
    m.nodecount = static_cast<word>(nodecount());
    m.hostextra = FarPtr{};
    doors_.poststart(t, m);
    return true;
}

void Host::taskended(int task, const std::string& how)
{
    std::erase_if(refused_, [task](const auto& e) { return e.first == task; });
    for (auto& np : nodes_) {
        Node& n = *np;
        if (n.door != task) continue;
        logline(nodename(n.number) + ": door end, " + how);
        n.door = 0;
        // The port comes back with the door, also from a child it left
        // behind, and keys typed for it do not wait for the next door.
        kernel_.port(n.number).setholder(0);
        kernel_.port(n.number).clearinput();
        dropheld(n);
        n.noticesallowed = false;
        n.readywait++;
        arena_.setdoormailbox(n.number, 0);
        if (n.conn && !stopping_) {
            arena_.setstatus(n.number, kNodePrompt);
            arena_.setactivity(n.number, kActivityPrompt);
            n.editor.clear();
            n.editor.setmasked(false);
            // A door may leave its colours set; the host's own text starts plain.
            std::string out = arena_.ansi(n.number) ? "\x1b[0m\r\n" : "\r\n";
            for (auto& t : n.notices) out += t + "\r\n";
            n.notices.clear();
            write(n.number, out);
            showprompt(n);
        } else if (!n.conn) {
            freenode(n);
        }
    }
    checkshutdown();
}

// ----------------------------------------------------------------- callers

namespace {

// A visit's length as H:MM:SS.
std::string visitlength(std::chrono::steady_clock::duration d)
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace

void Host::close(Node& n, const std::string& why, bool now)
{
    if (!n.conn) return;
    if (n.closing.empty()) n.closing = why;
    n.conn->close(now);
}

void Host::hangup(Node& n, const std::string& why)
{
    if (!n.conn) return;
    // Why the host closed it, when it did; else what the connection saw.
    const std::string reason = n.closing.empty() ? why : n.closing;
    const std::string length = visitlength(std::chrono::steady_clock::now() - n.connected);
    if (n.loggedon)
        logline(nodename(n.number) + ": logoff " + logsafe(arena_.name(n.number)) + " from " + n.peer + " after " +
                length + " (" + reason + ")");
    else
        logline(nodename(n.number) + ": hang-up before logon, from " + n.peer + " after " + length + " (" + reason + ")");
    kernel_.port(n.number).detach();
    n.held.clear();
    auto gone = std::shared_ptr<Connection>(std::move(n.conn));
    asio::post(io_, [gone] {});
    n.admission = {};
    n.idle.cancel();
    n.logon.cancel();
    kernel_.carrierchanged(n.number);
    if (n.door) {
        doors_.leave(n.door);  // the node is freed once the door is gone
        std::vector<int> children;
        for (const auto& [number, t] : kernel_.tasks())
            if (t.node == n.number && number != n.door) children.push_back(number);
        for (int child : children) doors_.leave(child);
    } else {
        freenode(n);
    }
    checkshutdown();
}

void Host::freenode(Node& n)
{
    arena_.clearnode(n.number);
    n.editor.clear();
    n.editor.setmasked(false);
    n.prompt.clear();
    n.online = nullptr;
    n.atprompt = false;
    n.loggedon = false;
    n.noticesallowed = false;
    n.notices.clear();
    n.ttype.clear();
    n.terminal = {};
    n.recalled = {};
    n.readywait++;
    n.dropped = 0;
    n.messages.clear();
    n.idle.cancel();
    n.logon.cancel();
}

void Host::loggedon(Node& n)
{
    n.loggedon = true;
    n.logon.cancel();
    arena_.setstatus(n.number, kNodePrompt);
    arena_.setactivity(n.number, kActivityPrompt);
    std::string name = arena_.name(n.number);
    logline(nodename(n.number) + ": logon " + logsafe(name) + " from " + n.peer);
    write(n.number, "\r\nHello " + name + ", you are on node " + std::to_string(n.number) +
                        ". Type help for the commands.\r\n");
    showprompt(n);
    for (auto& other : nodes_)
        if (other.get() != &n) notify(other->number, name + " has logged on to node " + std::to_string(n.number) + ".");
}

// ---------------------------------------------------------------- requests

void Host::hostmail(word mailbox, const Message& m)
{
    Request r{mailbox, m.sender, nodeoftask(m.sender), m};
    if (m.bytes.size() < 2) {
        refuse(r, "a message of " + std::to_string(m.bytes.size()) + " bytes");
        return;
    }
    if (kernel_.isnodemailbox(mailbox) && r.node != mailbox - kNodeMailboxBase) {
        refuse(r, "sent to the host mailbox of another node");
        return;
    }
    const auto* h = requests_.find(r.type());
    if (!h) {
        logline("task " + std::to_string(m.sender) + ": request type " + std::to_string(r.type()) +
                " is not handled; passed over");
        return;
    }
    if (r.bytes().size() < h->least) {
        refuse(r, "a request of " + std::to_string(r.bytes().size()) + " bytes, where it takes at least " +
                      std::to_string(h->least));
        return;
    }
    h->handler(*this, r);
}

// ------------------------------------------------------------- the loop

void Host::tick()
{
    kernel_.tick();
    // Held keys whose room comes without a port event (a door that read its
    // lines, a port handed back or taken) go on here.
    for (auto& n : nodes_)
        if (!n->held.empty()) resumeinput(*n);
    ticker_.expires_after(std::chrono::milliseconds(kTickMs));
    ticker_.async_wait([this](const error_code& ec) {
        if (!ec) tick();
    });
}

void Host::shutdown(std::function<void()> done)
{
    if (stopping_) return;
    stopping_ = true;
    stopped_ = std::move(done);
    logline("shutting down");
    error_code ec;
    acceptor_.close(ec);
    acceptwait_.cancel();
    doors_.shorten(kShutdownGrace);
    doors_.leaveall();
    for (auto& n : nodes_) {
        if (!n->conn) continue;
        n->conn->write("\r\nThe host is shutting down. Goodbye.\r\n");
        close(*n, "host shutdown");
    }
    stoptimer_ = std::make_unique<asio::steady_timer>(io_);
    // Every door has had its grace by then, and the callers their goodbye.
    stoptimer_->expires_after(doors_.grace() + kGoodbyeGrace);
    stoptimer_->async_wait([this](const error_code& e) {
        if (e || !stopped_) return;
        auto f = std::move(stopped_);
        stopped_ = nullptr;
        f();
    });
    checkshutdown();
}

void Host::checkshutdown()
{
    if (!stopping_ || !stopped_) return;
    if (!doors_.empty()) return;
    for (auto& n : nodes_)
        if (n->conn) return;
    auto f = std::move(stopped_);
    stopped_ = nullptr;
    asio::post(io_, f);
}

}  // namespace bbs
