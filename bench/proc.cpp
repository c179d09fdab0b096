/*
 * Reads process and machine figures as text from Linux's /proc. cpuof adds up the schedstat of
 * each thread, memoryof scans smaps_rollup line by line, and treesof joins the parent links of one
 * pass over /proc into process trees. A process can exit between being listed and being read, so
 * an entry that cannot be opened or parsed is skipped and adds nothing, rather than raising an
 * error.
 */
#include "proc.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

bool readschedstat(const std::string& path, Cpu& out)
{
    std::ifstream in(path);
    unsigned long long ns = 0, waited = 0, runs = 0;
    // All three numbers must parse before `out` is touched, so a thread that has just ended leaves
    // it unchanged.
    if (!(in >> ns >> waited >> runs)) return false;
    out.seconds = static_cast<double>(ns) / 1e9;
    out.runs = runs;
    return true;
}

std::vector<long> numbersin(const std::string& dir)
{
    std::vector<long> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long n = std::strtol(e->d_name, &end, 10);
        // The whole name must be a positive number: "123" gives 123, while "self", "." and ".."
        // stop at their first character and are passed over.
        if (*end == '\0' && n > 0) out.push_back(n);
    }
    ::closedir(d);
    return out;
}

}  // namespace

Cpu cpuof(pid_t pid)
{
    Cpu total;
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    for (long tid : numbersin(base)) {
        Cpu t;
        if (readschedstat(base + std::to_string(tid) + "/schedstat", t)) total += t;
    }
    return total;
}

Memory memoryof(pid_t pid)
{
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key;
        long kb = 0;
        if (!(f >> key >> kb)) continue;
        if (key == "Pss:") m.pss = kb;
        else if (key == "Private_Clean:" || key == "Private_Dirty:") m.privatekb += kb;
    }
    return m;
}

namespace {

// Every process's (pid, parent pid), from one pass over /proc.
std::vector<std::pair<pid_t, pid_t>> parentlinks()
{
    std::vector<std::pair<pid_t, pid_t>> links;
    for (long pid : numbersin("/proc")) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. In "7 (a) b) S 1" the text two places after it is
        // "S 1": the state, then the parent pid.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid) links.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
    }
    return links;
}

}  // namespace

std::vector<std::vector<pid_t>> treesof(pid_t parent)
{
    // One pass over /proc: every process's parent.
    std::vector<std::pair<pid_t, pid_t>> links = parentlinks();   // (pid, ppid)
    std::vector<std::vector<pid_t>> trees;
    for (auto [pid, ppid] : links) {
        if (ppid != parent) continue;
        std::vector<pid_t> tree{pid};
        // The tree grows while it is walked: each pid appended gets its own turn as a parent, so
        // descendants follow level by level. It is indexed rather than iterated because push_back
        // can move the storage.
        for (std::size_t i = 0; i < tree.size(); ++i)
            for (auto [p, pp] : links)
                if (pp == tree[i]) tree.push_back(p);
        trees.push_back(std::move(tree));
    }
    return trees;
}

std::string loadavg()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace bench
