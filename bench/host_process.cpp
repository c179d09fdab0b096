#include "host_process.h"

#include "hostdriver/launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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
    // A host run as root sandboxes its doors as nobody, who must reach the
    // door directory (mkdtemp makes its parent 0700; the host refuses that).
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    std::filesystem::create_directories(dir_ + "/doors");
    std::ofstream(dir_ + "/doors/chat.cfg") << "Bye from the benchmark!\n";

    std::vector<std::string> args = {bindir + "/orvane", "--listen", "127.0.0.1:0",
                                     "--nodes", std::to_string(nodes),
                                     "--door", bindir + "/chat",
                                     "--door-dir", dir_ + "/doors",
                                     "--data", dir_ + "/data", "--log", dir_ + "/host.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    const bool ssh = std::find(extra.begin(), extra.end(), "--ssh") != extra.end();
    const bool web = std::find(extra.begin(), extra.end(), "--web") != extra.end();
    // A session of its own, as a service manager starts it: the scheduler
    // then weighs it apart from the benchmark (autogroups).
    hostdriver::Launched started = hostdriver::launch(
        {.args = args, .lines = 1 + std::size_t{ssh} + std::size_t{web}, .keepstderr = false, .apart = hostdriver::Launch::Apart::Session,
         .within = std::chrono::seconds(20)});
    pid_ = started.pid;
    running = pid_;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, endhost);
    // The first line on standard output names the real port, a line a
    // listener the others.
    port_ = hostdriver::portafter(started.out, "listening on ");
    if (ssh) sshport_ = hostdriver::portafter(started.out, "ssh listening on ");
    if (web) webport_ = hostdriver::portafter(started.out, "web listening on ");
    if (port_ == 0 || (ssh && sshport_ == 0) || (web && webport_ == 0))
        throw std::runtime_error("host did not say where it listens: " + started.out);
    // The sandbox's line comes before the listeners' (the plan is made first).
    std::ifstream log(dir_ + "/host.log");
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find(' ');   // behind the time stamp
        const std::string text = at == std::string::npos ? line : line.substr(at + 1);
        if (text.rfind("doors sandboxed: ", 0) == 0 || text.find("doors are not sandboxed") != std::string::npos) {
            sandboxline_ = text;
            break;
        }
    }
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
    for (const auto& door : treesof(pid_)) {
        for (pid_t p : door) u.doors += cpuof(p);
        ++u.doorcount;
    }
    return u;
}

Memory HostProcess::hostmemory() const { return memoryof(pid_); }

Memory HostProcess::doormemory(int& count) const
{
    Memory m;
    count = 0;
    for (const auto& door : treesof(pid_)) {
        for (pid_t p : door) m += memoryof(p);
        ++count;
    }
    return m;
}

}  // namespace bench
