#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

struct ProcStat {
    pid_t ppid = 0;
    double cpu = 0;
};

bool readstat(pid_t pid, ProcStat& out)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // after the name: state(0) ppid(1) ... utime(11) stime(12)
    if (f.size() < 13) return false;
    out.ppid = static_cast<pid_t>(std::stol(f[1]));
    static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    out.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
    return true;
}

long readrss(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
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
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(devnull);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);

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
    ProcStat host;
    if (readstat(pid_, host)) u.hostcpu = host.cpu;
    u.hostrss = readrss(pid_);
    DIR* d = ::opendir("/proc");
    if (!d) return u;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        ProcStat s;
        if (readstat(static_cast<pid_t>(pid), s) && s.ppid == pid_) {
            u.doorcpu += s.cpu;
            u.doorrss += readrss(static_cast<pid_t>(pid));
            ++u.doors;
        }
    }
    ::closedir(d);
    return u;
}

}  // namespace bench
