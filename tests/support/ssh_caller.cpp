#include "tests/support/ssh_caller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll() takes a negative timeout as waiting forever.
int remaining(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The relay's end of the socket pair becomes the client's standard input and output.
SshCaller::Spawned SshCaller::spawn(std::uint16_t port, const SshOptions& o)
{
    pid_t pid = -1;
    int pair[2], status[2], control[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(status, O_CLOEXEC) != 0 ||
        pipe2(control, O_CLOEXEC) != 0)
        throw std::runtime_error("socketpair/pipe failed");
    // Debian's Python, which has Debian's paramiko (not whatever python3 comes first on PATH).
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ORVANE_SOURCE_DIR) + "/tests/support/ssh_client.py",
                                     std::to_string(port), o.user, "--width", std::to_string(o.width),
                                     "--height", std::to_string(o.height), "--term", o.term, "--mode", o.mode};
    for (const auto& p : o.passwords) {
        args.push_back("--password");
        args.push_back(p);
    }
    if (o.kbdint) args.push_back("--kbdint");
    for (const auto& k : o.keys) {
        args.push_back("--key");
        args.push_back(k);
    }
    if (!o.impostor.empty()) {
        args.push_back("--impostor");
        args.push_back(o.impostor);
    }
    if (!o.source.empty()) {
        args.push_back("--source");
        args.push_back(o.source);
    }
    if (o.hold) args.push_back("--hold");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_adddup2(&actions, status[1], 2);
    posix_spawn_file_actions_adddup2(&actions, control[0], 3);
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    close(status[1]);
    close(control[0]);
    if (rc != 0) throw std::runtime_error(std::string("cannot start the SSH client: ") + std::strerror(rc));
    fcntl(status[0], F_SETFL, O_NONBLOCK);
    return Spawned{pair[0], pid, status[0], control[1]};
}

SshCaller::SshCaller(std::uint16_t port, SshOptions options) : SshCaller(spawn(port, options), options) {}

SshCaller::SshCaller(Spawned s, const SshOptions& o)
    : TelnetCaller(s.fd, CallerOptions{.width = o.width, .height = o.height, .terminal = o.terminal}), pid_(s.pid), statusfd_(s.statusfd), controlfd_(s.controlfd)
{
}

SshCaller::~SshCaller()
{
    // Hanging up and closing the control pipe come before wait(), so the client can end by itself
    // instead of running into the deadline. The status pipe closes last because wait() still reads
    // it.
    hangup();
    if (controlfd_ >= 0) close(controlfd_);
    wait();
    if (statusfd_ >= 0) close(statusfd_);
}

bool SshCaller::readstatus(Clock::time_point deadline)
{
    if (statusfd_ < 0 || statuseof_) return false;
    pollfd p{statusfd_, POLLIN, 0};
    // False covers a timeout and an error as well as end of file; only the last sets statuseof_.
    if (poll(&p, 1, remaining(deadline)) <= 0) return false;
    char buf[4096];
    ssize_t n = read(statusfd_, buf, sizeof buf);
    if (n > 0) {
        status_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0) statuseof_ = true;
    return false;
}

bool SshCaller::status(std::string_view text, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    // Nothing is removed from status_, so text that arrived before the call matches at once, and
    // asking again finds it again.
    while (status_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || statuseof_) return false;
        readstatus(deadline);
    }
    return true;
}

std::string SshCaller::hostkey()
{
    if (!status("hostkey ")) return {};
    // 8 is the length of "hostkey ". With "hostkey SHA256:ab" and a newline, at is 8, the newline
    // is at 17, and 9 characters are returned.
    auto at = status_.find("hostkey ") + 8;
    return status_.substr(at, status_.find('\n', at) - at);
}

void SshCaller::go()
{
    if (write(controlfd_, "go\n", 3) != 3) throw std::runtime_error("the SSH client took no go-ahead");
}

void SshCaller::resize(int width, int height)
{
    std::string line = std::to_string(width) + " " + std::to_string(height) + "\n";
    if (write(controlfd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the SSH client took no window-change");
}

void SshCaller::kill()
{
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
}

int SshCaller::wait()
{
    if (pid_ <= 0) return exit_;
    // The client ends once its stdin is gone or the host closed; it is
    // killed if it hangs on past a generous deadline.
    auto deadline = Clock::now() + 10s;
    int st = 0;
    // Reading the status pipe while waiting keeps the child from blocking on a full stderr, and
    // its 50 ms poll paces the loop.
    while (waitpid(pid_, &st, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            break;
        }
        if (!readstatus(Clock::now() + 50ms) && statuseof_) {
            waitpid(pid_, &st, 0);
            break;
        }
    }
    pid_ = -1;
    // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return exit_;
}

}  // namespace testsupport
