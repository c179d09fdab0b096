#include "bbs/sandbox/sandbox_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace bbs {

namespace {

bool writetext(const std::string& path, const std::string& text)
{
    // O_CREAT: a cgroup file is there or cannot be made; a directory that
    // stands in for a cgroup in the tests takes it as a plain file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string readtext(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has(const std::string& list, const std::string& name)
{
    std::istringstream words(list);
    for (std::string w; words >> w;)
        if (w == name) return true;
    return false;
}

// Where the cgroup v2 hierarchy is mounted, "" when it is not.
std::string mountpoint()
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const auto sep = line.find(" - ");
        if (sep == std::string::npos || line.compare(sep + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, sep));
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point) return point;
    }
    return "";
}

// The host's own cgroup in the v2 hierarchy ("0::/PATH").
std::string owncgroup()
{
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return "";
}

// Every process in the cgroup killed: at once where the kernel has
// cgroup.kill, else each listed one until none is left.
void killall(const std::string& dir)
{
    if (writetext(dir + "/cgroup.kill", "1")) return;
    for (int round = 0; round < 64; ++round) {
        std::ifstream procs(dir + "/cgroup.procs");
        bool any = false;
        for (pid_t p; procs >> p;) {
            ::kill(p, SIGKILL);
            any = true;
        }
        if (!any) return;
    }
}

// Waits (a short while) until no process is left in it, then removes it.
bool removed(const std::string& dir, int waitms)
{
    if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) return true;
    if (errno != EBUSY || waitms <= 0) return false;
    const int fd = ::open((dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (int left = waitms; left > 0; left -= 50) {
        char text[256];
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = 0;
            if (std::strstr(text, "populated 0")) break;
        }
        pollfd p{fd, POLLPRI, 0};
        (void)::poll(&p, 1, 50);   // the kernel wakes it when "populated" changes
    }
    ::close(fd);
    return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

// The door cgroups in `dir`, and `dir` itself, killed and removed.
void removeall(const std::string& dir, int waitms)
{
    if (DIR* d = ::opendir(dir.c_str())) {
        std::vector<std::string> doors;
        for (dirent* e; (e = ::readdir(d)) != nullptr;)
            if (e->d_type == DT_DIR && std::strncmp(e->d_name, "door-", 5) == 0) doors.push_back(dir + "/" + e->d_name);
        ::closedir(d);
        for (const auto& door : doors) {
            killall(door);
            removed(door, waitms);
        }
    }
    removed(dir, waitms);
}

}  // namespace

DoorCgroups::DoorCgroups(std::string dir, unsigned long memory) : dir_(std::move(dir)), memory_(memory) {}

std::shared_ptr<DoorCgroups> DoorCgroups::make(unsigned long memory, std::string& why, const std::string& hostcgroup)
{
    const std::string point = hostcgroup.empty() ? mountpoint() : hostcgroup;
    if (point.empty()) {
        why = "no cgroup v2 hierarchy is mounted";
        return nullptr;
    }
    std::string own = hostcgroup.empty() ? owncgroup() : "/";
    if (own == "/") own.clear();
    const std::string base = point + own;
    const bool isroot = hostcgroup.empty() && own.empty();
    // What a host killed outright left: its doors' cgroups, ended now.
    if (DIR* d = ::opendir(base.c_str())) {
        std::vector<std::string> stale;
        for (dirent* e; (e = ::readdir(d)) != nullptr;) {
            if (std::strncmp(e->d_name, "orvane-doors-", 13) != 0) continue;
            const std::string pid = e->d_name + 13;
            if (::access(("/proc/" + pid).c_str(), F_OK) != 0) stale.push_back(base + "/" + e->d_name);
        }
        ::closedir(d);
        for (const auto& s : stale) removeall(s, 200);
    }
    // Delegated to the host's cgroup (systemd's Delegate=yes), the
    // controllers can be given on to its children once they are enabled in
    // its subtree_control, which the kernel allows only where the cgroup
    // holds no process itself (or is the root): the host first moves itself
    // into a leaf of its own, `host`, beside its doors' cgroups.
    const std::string available = readtext(base + "/cgroup.controllers");
    const std::string enabled = readtext(base + "/cgroup.subtree_control");
    std::string wanted;
    for (const char* c : {"memory", "pids", "cpu"})
        if (has(available, c) && !has(enabled, c)) wanted += (wanted.empty() ? "+" : " +") + std::string(c);
    std::string leaf;
    if (!wanted.empty() && !isroot) {
        const std::string hostleaf = base + "/host";
        if ((::mkdir(hostleaf.c_str(), 0755) == 0 || errno == EEXIST) &&
            writetext(hostleaf + "/cgroup.procs", std::to_string(::getpid())))
            leaf = hostleaf;
    }
    if (!wanted.empty()) (void)writetext(base + "/cgroup.subtree_control", wanted);
    const std::string dir = base + "/orvane-doors-" + std::to_string(::getpid());
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "mkdir " + dir + ": " + std::strerror(errno);
        return nullptr;
    }
    auto cgroups = std::make_shared<DoorCgroups>(dir, memory);
    const std::string given = readtext(dir + "/cgroup.controllers");
    std::vector<std::string> missing;
    std::string limits;
    auto enable = [&](const char* name, bool& on, const std::string& shown) {
        on = has(given, name) && writetext(dir + "/cgroup.subtree_control", std::string("+") + name);
        if (on) limits += (limits.empty() ? "" : ", ") + shown;
        else missing.push_back(name);
    };
    enable("memory", cgroups->memoryctl_, "memory.max " + std::to_string(memory >> 20) + " MiB");
    enable("pids", cgroups->pidsctl_, "pids.max 16");
    enable("cpu", cgroups->cpuctl_, "cpu.weight 50");
    // The doors together weigh half what the host does: a busy door slows
    // doors, not the host's answers.
    if (has(given, "cpu")) (void)writetext(dir + "/cpu.weight", "50");
    std::string text = "a cgroup of its own each";
    if (!limits.empty()) text += " (" + limits + ")";
    if (!leaf.empty()) text += ", the host in " + leaf;
    if (!missing.empty()) {
        text += "; the machine delegates no ";
        for (std::size_t i = 0; i < missing.size(); ++i)
            text += (i ? i + 1 == missing.size() ? " or " : ", " : "") + missing[i];
        text += " controller to the host's cgroup";
    }
    cgroups->described_ = text;
    return cgroups;
}

DoorCgroups::~DoorCgroups() { removeall(dir_, 1000); }

int DoorCgroups::create(int& procs, std::string& error)
{
    sweep();
    const int id = next_++;
    const std::string dir = dir_ + "/door-" + std::to_string(id);
    if (::mkdir(dir.c_str(), 0755) != 0) {
        error = "cgroup " + dir + ": " + std::strerror(errno);
        return -1;
    }
    bool ok = true;
    if (memoryctl_)
        ok = writetext(dir + "/memory.max", std::to_string(memory_)) &&
             (::access((dir + "/memory.swap.max").c_str(), F_OK) != 0 || writetext(dir + "/memory.swap.max", "0"));
    if (ok && pidsctl_) ok = writetext(dir + "/pids.max", "16");
    if (ok && cpuctl_) ok = writetext(dir + "/cpu.weight", "50");
    procs = ok ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (procs < 0) {
        error = "cgroup " + dir + ": " + std::strerror(errno);
        ::rmdir(dir.c_str());
        return -1;
    }
    return id;
}

void DoorCgroups::end(int id)
{
    const std::string dir = dir_ + "/door-" + std::to_string(id);
    killall(dir);
    if (!removed(dir, 0)) ending_[id] = dir;
}

bool DoorCgroups::sweep()
{
    for (auto it = ending_.begin(); it != ending_.end();)
        it = removed(it->second, 0) ? ending_.erase(it) : std::next(it);
    return !ending_.empty();
}

}  // namespace bbs
