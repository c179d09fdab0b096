#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

// The host runs in a session of its own, so a Ctrl-C at the benchmark does
// not reach it: the benchmark ends it on the way out.
volatile sig_atomic_t running = 0;

extern "C" void endhost(int sig)
{
    if (running > 0) ::kill(static_cast<pid_t>(running), SIGKILL);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

HostProcess::HostProcess(const std::string& bindir, int nodes, const std::vector<std::string>& extra)
{
    char templ[] = "/tmp/orvane-bench-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    std::filesystem::create_directories(dir_ + "/doors");
    std::ofstream(dir_ + "/doors/chat.cfg") << "Bye from the benchmark!\n";

    std::vector<std::string> args = {bindir + "/orvane", "--listen", "127.0.0.1:0",
                                     "--nodes", std::to_string(nodes),
                                     "--door", bindir + "/chat",
                                     "--door-dir", dir_ + "/doors",
                                     "--data", dir_ + "/data"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    // A session of its own, as a service manager starts it: the scheduler
    // then weighs it apart from the benchmark (autogroups).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(devnull);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    running = pid_;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, endhost);

    // The first line on standard output names the real port.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) throw std::runtime_error("host did not say where it listens");
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("host ended before listening");
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    auto colon = line.rfind(':', line.find('\n'));
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

HostProcess::~HostProcess()
{
    running = 0;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Usage HostProcess::usage() const
{
    Usage u;
    u.host = cpuof(pid_);
    for (pid_t door : childrenof(pid_)) {
        u.doors += cpuof(door);
        ++u.doorcount;
    }
    return u;
}

Memory HostProcess::hostmemory() const { return memoryof(pid_); }

Memory HostProcess::doormemory(int& count) const
{
    Memory m;
    count = 0;
    for (pid_t door : childrenof(pid_)) {
        m += memoryof(door);
        ++count;
    }
    return m;
}

}  // namespace bench
