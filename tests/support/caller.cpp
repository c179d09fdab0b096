#include "tests/support/caller.h"

#include "hostdriver/launch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>


namespace testsupport {

using hostdriver::launch;
using hostdriver::Launch;
using hostdriver::Launched;
using hostdriver::portafter;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as "wait for ever", so a deadline already past has
// to become 0.
int remaining(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::filesystem::path maketemp(const std::string& prefix = "orvane-e2e")
{
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

void writefile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

// ---------------------------------------------------------------- DoorDataDir

DoorDataDir::DoorDataDir()
{
    path_ = maketemp("orvane-doordata");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
}

std::vector<std::filesystem::path> DoorDataDir::mounted() const
{
    std::vector<std::filesystem::path> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point && point.rfind(path_.string() + "/", 0) == 0)
            points.emplace_back(point);
    }
    return points;
}

DoorDataDir::~DoorDataDir()
{
    for (const auto& point : mounted()) ::umount2(point.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// ---------------------------------------------------------------- HostProcess

HostProcess::HostProcess(HostOptions options)
{
    root_ = maketemp();
    doordir_ = root_ / "doors";
    datadir_ = options.datadir.empty() ? root_ / "data" : options.datadir;
    std::filesystem::create_directories(doordir_);
    // A host that runs as root sandboxes its doors as nobody, who must reach
    // the door directory (mkdtemp makes its parent 0700).
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    // The data directory is the host's to make (0700), as on a first start.
    if (options.chatcfg) writefile(doordir_ / "chat.cfg", options.chatcfgtext);
    for (const auto& [name, text] : options.doorfiles) writefile(doordir_ / name, text);
    if (options.privatedoordir) std::filesystem::permissions(doordir_, std::filesystem::perms::owner_all);
    if (options.doorowner != 0 && ::chown(doordir_.c_str(), options.doorowner, options.doorowner) != 0)
        throw std::runtime_error("chown failed");
    if (options.runas != 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            if (::chown(entry.path().c_str(), options.runas, options.runas) != 0) throw std::runtime_error("chown failed");
        if (::chown(root_.c_str(), options.runas, options.runas) != 0) throw std::runtime_error("chown failed");
    }

    std::string bin = ORVANE_BIN_DIR;
    std::string door = options.door.starts_with("/") ? options.door : bin + "/" + options.door;
    std::vector<std::string> args;
    if (options.runas != 0)
        args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(options.runas), "--regid=" + std::to_string(options.runas),
                "--clear-groups", "--"};
    args.insert(args.end(), {bin + "/orvane", "--listen", "127.0.0.1:0",
                                     "--nodes", std::to_string(options.nodes),
                                     "--door", door, "--door-dir", doordir_.string(),
                                     "--data-dir", datadir_.string(),
                                     // Tests register many users: the cheapest hash keeps them quick.
                                     "--password-cost", "min",
                                     // No slowing of wrong passwords unless a test asks for it.
                                     "--fail-delay", "0",
                                     // Each hand-over of a port in the log: the event
                                     // tests wait for before typing into a door.
                                     "--trace-ports"});
    if (options.ssh) {
        args.push_back("--ssh");
        args.push_back("127.0.0.1:0");
    }
    for (auto& e : options.extra) args.push_back(e);
    if (options.web) {
        args.push_back("--web");
        args.push_back("127.0.0.1:0");
    }
    // A process group of its own, as a shell starts a job: a signal to the
    // group reaches the host as the sysop's Ctrl-C would, and not the tests.
    // The first line on standard output names the real port; with --web the
    // next names the web port, and with --ssh the next the SSH port.
    int clock[2] = {-1, -1};
    if (options.movabletime && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, clock) != 0)
        throw std::runtime_error("socketpair failed");
    Launch l{.args = args,
             .lines = 1u + (options.web ? 1u : 0u) + (options.ssh ? 1u : 0u),
             .apart = Launch::Apart::Group};
    if (options.movabletime) {
        l.inherit = {clock[1]};
        l.env = {"ORVANE_TEST_CLOCK_FD=" + std::to_string(clock[1])};
    }
    Launched started = launch(l);
    if (options.movabletime) {
        close(clock[1]);
        clockfd_ = clock[0];
    }
    pid_ = started.pid;
    errfd_ = started.errfd;
    const std::string& first = started.out;
    auto fail = [&](const std::string& what) {
        drain(500ms);
        std::string why = log_;
        stop(2s);
        throw std::runtime_error(what + first + why);
    };
    if (!first.starts_with("listening on ") || (port_ = portafter(first, "listening on ")) == 0)
        fail("orvane did not start: ");
    if (options.ssh && (sshport_ = portafter(first, "\nssh listening on ")) == 0) fail("orvane did not start SSH: ");
    if (options.web && (webport_ = portafter(first, "\nweb listening on ")) == 0)
        fail("orvane did not serve the web: ");
}

HostProcess::~HostProcess()
{
    stop();
    if (errfd_ >= 0) close(errfd_);
    if (clockfd_ >= 0) close(clockfd_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

bool HostProcess::advance(std::chrono::milliseconds d)
{
    if (clockfd_ < 0) {
        ADD_FAILURE() << "advance() needs HostOptions::movabletime";
        return false;
    }
    const std::string line = "advance " + std::to_string(d.count()) + "\n";
    if (::write(clockfd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    // The answer, "moved MS\n", is one short line.
    std::string answer;
    while (!answer.ends_with('\n')) {
        pollfd p{clockfd_, POLLIN, 0};
        char c;
        if (poll(&p, 1, 5000) <= 0 || ::read(clockfd_, &c, 1) != 1) return false;
        answer += c;
    }
    return answer.starts_with("moved ");
}

// Reads first and polls only when nothing is ready, so errfd_ has to be non-blocking for the
// timeout to hold. With 0 ms it takes what is there and returns; otherwise it keeps gathering
// until the time is up or the pipe closes.
void HostProcess::drain(std::chrono::milliseconds timeout)
{
    if (errfd_ < 0) return;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        char buf[4096];
        ssize_t n = read(errfd_, buf, sizeof buf);
        if (n > 0) {
            log_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return;  // the host closed standard error
        pollfd p{errfd_, POLLIN, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0) return;
    }
}

std::string HostProcess::log()
{
    drain(0ms);
    return log_;
}

// Counts over the whole log since the start, not from the time of the call: to wait for a second
// occurrence of a line already seen, pass a count of 2. Matches do not overlap, so "aa" is found
// twice in "aaaa".
bool HostProcess::waitlog(std::string_view text, std::chrono::milliseconds timeout, int count)
{
    auto found = [&] {
        int seen = 0;
        for (auto at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size()))
            if (++seen >= count) return true;
        return false;
    };
    auto deadline = Clock::now() + timeout;
    for (;;) {
        drain(0ms);
        if (found()) return true;
        if (Clock::now() >= deadline || errfd_ < 0) return false;
        pollfd p{errfd_, POLLIN, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0) return found();
        // A hang-up with nothing to read makes poll return at once each time, so going round again
        // would only spin until the deadline.
        if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) {
            drain(0ms);
            return found();
        }
    }
}

int HostProcess::stop(std::chrono::milliseconds grace, int signal, bool group)
{
    // The first result is kept, since a child can be reaped only once. Later calls, such as the
    // destructor's after a test's own stop, return it and send no signal.
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    // A negative pid signals the whole process group, which works because the host was launched as
    // the leader of its own.
    kill(group ? -pid_ : pid_, signal);
    auto deadline = Clock::now() + grace;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        // Wait on the host's standard error: it closes when the host ends.
        drain(std::chrono::milliseconds(std::min(remaining(deadline), 50)));
    }
    drain(200ms);
    // A death by signal is reported as a shell does: SIGKILL, which is 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

// --------------------------------------------------------------- TelnetCaller

TelnetCaller::TelnetCaller(std::uint16_t port, CallerOptions options)
    : options_(std::move(options)), telnet_({options_.width, options_.height, options_.ttype}),
      answer_(options_.terminal, options_.height > 0 ? options_.height : 24, options_.c1)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (options_.receivebuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options_.receivebuffer, sizeof options_.receivebuffer);
    if (!options_.source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, options_.source.c_str(), &from.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd_);
            fd_ = -1;
            throw std::runtime_error("cannot connect from " + options_.source);
        }
    }
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd_, F_SETFL, O_NONBLOCK);
}

TelnetCaller::TelnetCaller(int fd, CallerOptions options)
    : options_(std::move(options)), fd_(fd), plain_(true), answer_(options_.terminal, options_.height > 0 ? options_.height : 24, options_.c1)
{
    fcntl(fd_, F_SETFL, O_NONBLOCK);
}

TelnetCaller::~TelnetCaller() { hangup(); }

void TelnetCaller::hangup()
{
    if (fd_ >= 0) close(fd_);
    // The -1 makes a second hangup harmless and ends the loops in the sending and waiting methods.
    fd_ = -1;
}

// Goes on after partial sends and waits for room when the socket is full. MSG_NOSIGNAL turns a
// write to a closed connection into an error, where SIGPIPE would end the whole test program.
void TelnetCaller::sendraw(const std::string& bytes)
{
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        return;  // the host has gone; what was not sent does not matter
    }
}

void TelnetCaller::raw(std::string_view bytes) { sendraw(std::string(bytes)); }

void TelnetCaller::resize(int width, int height) { sendraw(TelnetPeer::naws(width, height)); }

void TelnetCaller::keys(std::string_view bytes)
{
    if (plain_) {
        sendraw(std::string(bytes));
        return;
    }
    // In telnet a 0xFF byte starts a command, so typed text has to be escaped; raw() skips this
    // for tests that send commands themselves.
    sendraw(TelnetPeer::escape(bytes));
}

void TelnetCaller::line(std::string_view text)
{
    keys(text);
    sendraw("\r\n");
}

// Text is stored without telnet commands, and the same text goes to answer_, whose output is sent
// back as if the terminal had replied. Receiving can therefore also send.
void TelnetCaller::feed(const unsigned char* p, std::size_t n)
{
    if (plain_) {
        const std::string_view data(reinterpret_cast<const char*>(p), n);
        data_ += data;
        sendraw(answer_.feed(data));
        return;
    }
    const std::string data = telnet_.decode(std::string_view(reinterpret_cast<const char*>(p), n));
    data_ += data;
    sendraw(answer_.feed(data));
    if (std::string answers = telnet_.replies(); !answers.empty()) sendraw(answers);
}

// One step of reading. False can mean just that the time ran out, so callers also look at eof_ and
// fd_ before they give up; true can come without new data after a passing error.
bool TelnetCaller::pump(Clock::time_point deadline)
{
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, remaining(deadline));
    if (r <= 0) return false;
    unsigned char buf[8192];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
        feed(buf, static_cast<std::size_t>(n));
        return true;
    }
    // A reset connection counts as its end; EAGAIN and EINTR do not.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof_ = true;
    return !eof_;
}

// Returns everything from the cursor through the match and moves the cursor past it. With "Name:
// Bob" unread, waiting for "Bob" returns all nine characters. On failure the cursor stays, so the
// text can still be matched by another call.
std::optional<std::string> TelnetCaller::await(std::string_view text, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto at = data_.find(text, cursor_);
        if (at != std::string::npos) {
            std::string seen = data_.substr(cursor_, at + text.size() - cursor_);
            cursor_ = at + text.size();
            return seen;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        if (!pump(deadline) && (eof_ || fd_ < 0)) {
            // nothing more can come
            at = data_.find(text, cursor_);
            if (at == std::string::npos) return std::nullopt;
        }
    }
}

// The condition sees all data since the connection began, and the cursor does not move.
bool TelnetCaller::until(const std::function<bool(const std::string& data)>& done, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done(data_)) return true;
        if (Clock::now() >= deadline) return false;
        if (!pump(deadline) && (eof_ || fd_ < 0)) return done(data_);
    }
}

std::string TelnetCaller::expect(std::string_view text, std::chrono::milliseconds timeout)
{
    auto seen = await(text, timeout);
    if (seen) return *seen;
    // Marks the test as failed but lets it run on; the caller gets the unread text instead of a
    // match.
    ADD_FAILURE() << "expected \"" << text << "\" did not come; after the last match came:\n\"" << rest()
                  << "\"" << (eof_ ? " (connection closed)" : "");
    return rest();
}

// Picks the text that comes first in the stream, not first in the list: for {"b", "a"} and unread
// "xab" the result is 1. At equal positions the earlier entry wins. A timeout gives -1 and no test
// failure.
int TelnetCaller::expectany(const std::vector<std::string>& texts, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t best = std::string::npos;
        int which = -1;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto at = data_.find(texts[i], cursor_);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = static_cast<int>(i);
            }
        }
        if (which >= 0) {
            cursor_ = best + texts[static_cast<std::size_t>(which)].size();
            return which;
        }
        if (Clock::now() >= deadline) return -1;
        if (!pump(deadline) && (eof_ || fd_ < 0)) return -1;
    }
}

// Keeps reading while it waits, since the end shows only after the data still in the socket; what
// arrives stays available to later matches.
bool TelnetCaller::closed(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!eof_ && fd_ >= 0) {
        if (Clock::now() >= deadline) return false;
        pump(deadline);
    }
    return true;
}

// Types a mark and waits for its echo, so whatever the host sent before handling that key is in
// the result. The mark is then rubbed out, and waiting for the erase sequence leaves the cursor
// behind it.
std::string TelnetCaller::beforemarker()
{
    constexpr std::string_view marker = "~";
    keys(marker);
    std::string before = expect(marker);
    before.resize(before.size() >= marker.size() ? before.size() - marker.size() : 0);
    keys("\b");
    expect("\b \b");
    return before;
}

// Answers the password and registration questions in whatever order they come. True means the ANSI
// question is still to be answered, false that the user is already logged on.
bool TelnetCaller::credentials(std::string_view password)
{
    const std::string ansi = "ANSI";
    for (;;) {
        // "egister" lacks its first letter so that it matches in either case.
        int which = expectany({"Password: ", "egister", ansi, "Hello "});
        if (which == 0) {
            line(password);
        } else if (which == 1) {
            expect("key) ");  // the end of the question, however the screen's width wrapped it
            line("y");
        } else if (which == 3) {
            // Puts the greeting back in front of the cursor, so that a test can still expect it.
            cursor_ -= std::string_view("Hello ").size();
            return false;  // the colour answer is remembered: logged on
        } else {
            if (which < 0) ADD_FAILURE() << "no ANSI question after the name; came:\n\"" << rest() << "\"";
            else cursor_ -= ansi.size();  // the question is the caller's to read
            return true;
        }
    }
}

void TelnetCaller::logon(std::string_view name, bool ansi, std::string_view password)
{
    // A name given to the transport before (SSH's user name) that is not
    // registered is offered registration without the Name question.
    if (expectany({"Name: ", "egister"}) == 0) {
        line(name);
    } else {
        expect("key) ");
        line("y");
    }
    if (credentials(password)) {
        expect("key) ");
        line(ansi ? "y" : "n");
    }
    // Leaves the cursor just behind the prompt, so the next expectation sees only what follows the
    // logon.
    expect(kPrompt);
}

std::pair<int, std::string> runorvane(const std::vector<std::string>& args)
{
    std::string cmd = std::string(ORVANE_BIN_DIR) + "/orvane";
    for (auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace testsupport
