#include "bbs/sandbox/sandbox.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "bbs/log/log.h"
#include "bbs/sandbox/sandbox_cgroup.h"
#include "bbs/sandbox/sandbox_data.h"
#include "bbs/sandbox/sandbox_filter.h"
#include "bbs/sandbox/sandbox_launch.h"

namespace bbs {

namespace {

constexpr std::pair<unsigned, const char*> kNames[] = {
    {kLayerUser, "user"},       {kLayerPid, "pid"},         {kLayerMount, "mount"},       {kLayerNet, "net"},
    {kLayerProc, "proc"},       {kLayerSeccomp, "seccomp"}, {kLayerLandlock, "landlock"}, {kLayerLimits, "limits"},
};

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

// nobody, the unprivileged user doors run as when the door directory's
// owner is root too.
constexpr uid_t kNobody = 65534;

void addbind(std::vector<SandboxBind>& binds, const std::filesystem::path& path, bool writable, bool system = false)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;   // not on this system: nothing to see
    SandboxBind b{path.string(), writable, S_ISDIR(st.st_mode), {}};
    // The system's links (/bin -> usr/bin, /etc/localtime -> /usr/share/...)
    // are made again in the sandbox and lead into what is bound there.
    std::error_code ec;
    if (system && std::filesystem::is_symlink(path, ec)) b.linkto = std::filesystem::read_symlink(path, ec).string();
    for (SandboxBind& have : binds) {
        if (have.path == b.path) {
            have.writable = have.writable || writable;
            return;
        }
    }
    binds.push_back(std::move(b));
}

// A path the doors must reach, and how.
struct Need {
    std::string path;
    int mode;            // for access(): X_OK, R_OK, or both
    std::string target;  // the door directory, a door, ... whose way this is
    std::string role;    // "the door directory"
};

std::string username(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::size_t depth(const std::string& path)
{
    return path == "/" ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Outer paths first: a path inside another is bound over it.
void sortbinds(std::vector<SandboxBind>& binds)
{
    std::stable_sort(binds.begin(), binds.end(), [](const SandboxBind& a, const SandboxBind& b) {
        return depth(a.path) != depth(b.path) ? depth(a.path) < depth(b.path) : a.path < b.path;
    });
}

}  // namespace

std::string describelayers(unsigned layers, int landlockabi, unsigned long memory, unsigned long processes)
{
    std::vector<std::string> ns;
    for (auto [bit, name] : {std::pair{kLayerPid, "pid"}, std::pair{kLayerMount, "mount"}, std::pair{kLayerNet, "net"},
                             std::pair{kLayerUser, "user"}})
        if (layers & bit) ns.push_back(name);
    std::vector<std::string> parts;
    if (!ns.empty()) parts.push_back(joined(ns) + (ns.size() == 1 ? " namespace" : " namespaces"));
    if (layers & kLayerProc) parts.push_back("a /proc of their own");
    if (layers & kLayerSeccomp) parts.push_back("seccomp");
    if (layers & kLayerLandlock) parts.push_back("Landlock ABI " + std::to_string(landlockabi));
    // The limits other than the process count need nothing of the kernel's.
    parts.push_back("limits (" + std::string(kSanitizedBuild ? "" : std::to_string(memory >> 20) + " MiB of memory, ") +
                    std::to_string(kSandboxFiles) + " open files, " + std::to_string(kSandboxFileSize >> 20) +
                    " MiB a file, " +
                    (layers & kLayerLimits ? std::to_string(kSandboxProcesses) + " processes)"
                     : processes != 0 ? std::to_string(processes) + " processes for all doors together)"
                                      : "no process limit)"));
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

std::string layernames(unsigned layers)
{
    std::vector<std::string> names;
    for (auto [bit, name] : {std::pair{kLayerUser, "user namespace"}, std::pair{kLayerPid, "pid namespace"},
                             std::pair{kLayerMount, "mount namespace"}, std::pair{kLayerNet, "net namespace"},
                             std::pair{kLayerProc, "a /proc of its own"}, std::pair{kLayerSeccomp, "seccomp"},
                             std::pair{kLayerLandlock, "Landlock"}, std::pair{kLayerLimits, "the process limit"}})
        if (layers & bit) names.push_back(name);
    return joined(names);
}

const SandboxPlan& planfor(const SandboxPlan& plan, const std::filesystem::path& program)
{
    const auto it = plan.programs.find(program.filename().string());
    return it != plan.programs.end() ? *it->second : plan;
}

unsigned layerbyname(const std::string& name)
{
    for (auto [bit, n] : kNames)
        if (name == n) return bit;
    return 0;
}

SandboxPlan makeplan(const std::filesystem::path& doordir, const std::filesystem::path& door,
                     const std::vector<std::filesystem::path>& extras, const std::filesystem::path& init,
                     const std::filesystem::path& doordata)
{
    SandboxPlan plan;
    std::error_code ec;
    plan.doordir = std::filesystem::weakly_canonical(std::filesystem::absolute(doordir), ec);
    if (ec) plan.doordir = std::filesystem::absolute(doordir);
    plan.init = std::filesystem::weakly_canonical(init, ec);
    if (ec) plan.init = init;
    if (::geteuid() == 0) {
        // Never root: the door directory's owner, or nobody.
        struct stat st {};
        const bool owned = ::stat(plan.doordir.c_str(), &st) == 0 && st.st_uid != 0;
        plan.uid = owned ? st.st_uid : kNobody;
        plan.gid = owned && st.st_gid != 0 ? st.st_gid : kNobody;
        plan.dropgroups = true;
    } else {
        plan.uid = ::getuid();
        plan.gid = ::getgid();
    }
    for (const char* system : {"/usr", "/bin", "/lib", "/lib64", "/etc/ld.so.cache", "/etc/ld.so.conf",
                               "/etc/ld.so.conf.d", "/etc/localtime", "/etc/nsswitch.conf", "/etc/passwd", "/etc/group"})
        addbind(plan.binds, system, false, true);
    for (const auto& extra : extras) addbind(plan.binds, std::filesystem::weakly_canonical(extra, ec), false);
    // The door directory (its programs, chat.cfg, activities.cfg and every
    // file the sysop keeps there) is read-only to doors: what one door could
    // write there, the host or the next door would read or run.
    addbind(plan.binds, plan.doordir, false);
    if (!doordata.empty())
        plan.dataarea = std::filesystem::weakly_canonical(std::filesystem::absolute(doordata, ec) / door.filename(), ec);
    addbind(plan.binds, std::filesystem::weakly_canonical(door, ec), false);
    addbind(plan.binds, plan.init, false);
    sortbinds(plan.binds);
    return plan;
}

std::string unreachable(const SandboxPlan& plan, const std::vector<std::filesystem::path>& extras,
                        const std::filesystem::path& door)
{
    std::vector<Need> needs;
    auto need = [&](const std::filesystem::path& target, int mode, const std::string& role) {
        const std::string t = target.string();
        for (std::size_t at = t.find('/', 1); at != std::string::npos; at = t.find('/', at + 1))
            needs.push_back({t.substr(0, at), X_OK, t, role});
        needs.push_back({t, mode, t, role});
    };
    std::error_code ec;
    need(plan.doordir, R_OK | X_OK, "the door directory");
    need(std::filesystem::weakly_canonical(door, ec), X_OK, "the door");
    need(plan.init, X_OK, "orvane-doorinit");
    if (!plan.dataarea.empty()) need(plan.dataarea, R_OK | W_OK | X_OK, "the door's data area");
    for (const auto& extra : extras) {
        const auto path = std::filesystem::weakly_canonical(extra, ec);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;   // not there: not shown (makeplan)
        need(path, S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK, "a --door-path");
    }
    // Tried as the doors' user, in a child (the host has threads: only
    // system calls between the fork and the end).
    std::vector<const char*> paths;
    for (const Need& n : needs) paths.push_back(n.path.c_str());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (plan.dropgroups) ::syscall(SYS_setgroups, 0, nullptr);
        bool ok = ::syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) == 0 &&
                  ::syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) == 0;
        int answer[2] = {-1, ok ? 0 : errno};
        for (std::size_t i = 0; ok && i < paths.size(); ++i) {
            if (::access(paths[i], needs[i].mode) == 0) continue;
            answer[0] = static_cast<int>(i);
            answer[1] = errno;
            break;
        }
        (void)::write(report[1], answer, sizeof answer);
        _exit(0);
    }
    ::close(report[1]);
    int answer[2] = {-1, 0};
    ssize_t got = -1;
    if (pid > 0) {
        do {
            got = ::read(report[0], answer, sizeof answer);
        } while (got < 0 && errno == EINTR);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof answer) || answer[0] < 0) return "";
    const Need& n = needs[static_cast<std::size_t>(answer[0])];
    struct stat st {};
    const bool known = ::stat(n.path.c_str(), &st) == 0;
    const bool dir = known && S_ISDIR(st.st_mode);
    const std::string who = "uid " + std::to_string(plan.uid) + " (" + username(plan.uid) + ")";
    std::string text = "doors run as " + who + ", who cannot " +
                       (answer[1] != EACCES ? std::string("reach") : dir ? (n.mode & R_OK ? "read" : "enter")
                                                                      : (n.mode & X_OK ? "run" : "read")) +
                       " " + n.path;
    if (known) text += " (owner " + username(st.st_uid) + ", mode " + octal(st.st_mode) + ")";
    if (answer[1] != EACCES) text += ": " + std::string(std::strerror(answer[1]));
    text += n.path == n.target ? ", " + n.role : ", on the way to " + n.role + " " + n.target;
    text += ": chmod " + std::string(dir || (n.mode & X_OK) ? "755 " : "644 ") + n.path;
    if (plan.dropgroups) text += ", or give the door directory to the user to run doors as (chown USER " + plan.doordir.string() + ")";
    return text;
}

unsigned probelayers(SandboxPlan& plan)
{
    unsigned want = kLayersAll & ~plan.refuse;
    const long abi = ::syscall(444, nullptr, 0, 1u);   // landlock_create_ruleset(VERSION)
    plan.landlockabi = abi > 0 ? static_cast<int>(abi) : 0;
    if (plan.landlockabi == 0) want &= ~kLayerLandlock;
    if (::prctl(PR_GET_SECCOMP) < 0) want &= ~kLayerSeccomp;
    if (want & kLayerSeccomp) {
        try {
            plan.filter = buildfilter(kSanitizedBuild);
        } catch (const std::exception&) {
            want &= ~kLayerSeccomp;
        }
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int attempt = 0; attempt < 12 && null >= 0; ++attempt) {
        // Without a user namespace only root may make the others, and the
        // process limit would count every process of the host's user.
        if (!(want & kLayerUser)) {
            want &= ~kLayerLimits;
            if (::geteuid() != 0) want &= ~(kLayerPid | kLayerMount | kLayerNet | kLayerProc);
        }
        if (!(want & kLayerMount) || !(want & kLayerPid)) want &= ~kLayerProc;
        LaunchedSandbox l;
        std::string error;
        if (launchsandbox(plan, want, null, "--probe", l, error)) {
            ::close(l.control);
            int status = 0;
            ::waitpid(l.pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
            // The sandbox started and its own program failed in it.
            plan.fault = SandboxFault::program;
            plan.faulttext = "orvane-doorinit --probe " +
                             (WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                                : "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                                      strsignal(WTERMSIG(status)) + ")");
            break;
        }
        // Only a layer the kernel refused is gone without: a path the doors
        // cannot use, or a fault of the sandbox's own, stops the probe.
        if (l.fault != SandboxFault::kernel || l.failedlayer == 0 || (want & l.failedlayer) == 0) {
            plan.fault = l.fault == SandboxFault::kernel ? SandboxFault::program : l.fault;
            plan.faulttext = error;
            break;
        }
        if (!plan.why.empty()) plan.why += "; ";
        plan.why += error;
        want &= ~l.failedlayer;
    }
    if (null < 0) {
        plan.fault = SandboxFault::program;
        plan.faulttext = std::string("/dev/null: ") + std::strerror(errno);
    }
    if (null >= 0) ::close(null);
    plan.layers = plan.fault == SandboxFault::none ? want : 0;
    plan.processes = plan.layers & kLayerLimits ? kSandboxProcesses : 0;
    return plan.layers;
}

}  // namespace bbs

namespace bbs {

std::unique_ptr<SandboxPlan> preparesandbox(SandboxMode mode, const std::filesystem::path& doordir,
                                            const std::filesystem::path& door,
                                            const std::vector<std::filesystem::path>& extras,
                                            const std::filesystem::path& init, const std::filesystem::path& datadir,
                                            unsigned long memory, const std::filesystem::path& doordata,
                                            const std::vector<std::filesystem::path>& programs, unsigned long datasize,
                                            int doors)
{
    if (mode == SandboxMode::off) {
        logline("warning: doors are not sandboxed (--door-sandbox off): each runs as the host's user, and can "
                "reach the host, the other doors and the data directory");
        return nullptr;
    }
    auto plan = std::make_unique<SandboxPlan>(makeplan(doordir, door, extras, init, doordata));
    plan->memory = memory;
    // The test seam: layers to take as refused by the kernel ("cgroup": a
    // machine that lets the host make none; "loop": one without loop devices).
    bool cgroup = true, loop = true;
    if (const char* refuse = std::getenv("ORVANE_SANDBOX_REFUSE")) {
        std::string list = refuse;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(',', at), list.size());
            const std::string name = list.substr(at, end - at);
            plan->refuse |= layerbyname(name);
            if (name == "cgroup") cgroup = false;
            if (name == "loop") loop = false;
            at = end + 1;
        }
    }
    // Each door program's data area, made before the probe binds the chat door's.
    std::vector<std::filesystem::path> areas;
    if (!plan->dataarea.empty()) {
        std::vector<std::filesystem::path> all{door};
        all.insert(all.end(), programs.begin(), programs.end());
        if (const std::string clash = sharednames(all); !clash.empty()) throw std::runtime_error(clash);
        if (const std::string why = dataapart(plan->dataarea.parent_path(), datadir); !why.empty())
            throw std::runtime_error(why);
        for (const auto& p : all) {
            const auto area = plan->dataarea.parent_path() / p.filename();
            if (std::find(areas.begin(), areas.end(), area) == areas.end()) areas.push_back(area);
        }
        plan->dataareas = DoorDataAreas::make(areas, datasize, plan->uid, plan->gid, !loop);
        addbind(plan->binds, plan->dataarea, true);
        sortbinds(plan->binds);
    }
    // A door runs with every layer the machine allows, or the host does
    // not start: a path the doors' user cannot reach, or a fault of the
    // sandbox's own, is never taken as the kernel's refusal.
    if (const std::string why = unreachable(*plan, extras, door); !why.empty()) throw std::runtime_error(why);
    const unsigned layers = probelayers(*plan);
    // Without a user namespace of their own, the kernel counts a uid's
    // processes machine-wide. A root host's doors that run as a user of
    // their own (the door directory's owner) are counted all together: a
    // bound on all of them, room for every node's door and its tasks. As
    // nobody, whom other programs share, or as the host's own uid, such a
    // bound would count processes that are not the doors'.
    std::string noprocesses;
    if (!(layers & kLayerLimits) && plan->fault == SandboxFault::none) {
        if (plan->dropgroups && plan->uid != kNobody)
            plan->processes = kSandboxProcesses * static_cast<unsigned long>(std::max(doors, 1));
        else if (plan->dropgroups)
            noprocesses = "no process limit: without a user namespace the doors' uid is nobody's, whose processes "
                          "other programs share (give the door directory to a user of its own for one)";
        else
            noprocesses = "no process limit: without a user namespace the doors run as the host's own uid";
    }
    if (plan->fault == SandboxFault::path)
        throw std::runtime_error("the doors' sandbox cannot use a path: " + plan->faulttext);
    if (plan->fault == SandboxFault::program)
        throw std::runtime_error("the doors' sandbox failed, not for want of the kernel: " + plan->faulttext);
    const unsigned missing = kLayersAll & ~layers;
    if (mode == SandboxMode::require && missing != 0)
        throw std::runtime_error("--door-sandbox require: the kernel refuses " + layernames(missing) +
                                 (plan->why.empty() ? "" : " (" + plan->why + ")"));
    // The one path the sandbox must never show, shown by the sysop's own
    // choice of paths: said, not refused (the sysop may mean it).
    std::error_code ec;
    const auto data = std::filesystem::weakly_canonical(std::filesystem::absolute(datadir), ec).string();
    for (const SandboxBind& b : plan->binds) {
        const std::string shown = b.path == "/" ? "/" : b.path + "/";
        if (b.linkto.empty() && b.directory && (data + "/").rfind(shown, 0) == 0)
            logline("warning: the data directory " + data + " lies in " + b.path +
                    ", which doors see: they can read the user base");
    }
    std::string text = "doors sandboxed: " + describelayers(layers, plan->landlockabi, plan->memory, plan->processes);
    if (::geteuid() == 0) text += "; as uid " + std::to_string(plan->uid) + ", gid " + std::to_string(plan->gid);
    if (!noprocesses.empty()) text += "; " + noprocesses;
    if (plan->dataareas) text += "; " + plan->dataareas->describe();
    if (missing != 0) text += "; not available here: " + layernames(missing);
    if (missing != 0 && !plan->why.empty()) text += " (" + plan->why + ")";
    if ((missing & plan->refuse) != 0) text += " (refused through ORVANE_SANDBOX_REFUSE: " + layernames(missing & plan->refuse) + ")";
    std::string nocgroup = "refused through ORVANE_SANDBOX_REFUSE";
    if (cgroup) plan->cgroups = DoorCgroups::make(plan->memory, nocgroup);
    text += plan->cgroups ? "; " + plan->cgroups->describe() : "; no cgroup of their own (" + nocgroup + ")";
    // Each further program's plan: the chat door's, with its own data area
    // in place of the chat door's.
    if (!plan->dataarea.empty()) {
        for (const auto& p : programs) {
            const auto area = plan->dataarea.parent_path() / p.filename();
            const std::string key = p.filename().string();
            if (area == plan->dataarea || plan->programs.count(key)) continue;
            auto other = std::make_shared<SandboxPlan>(*plan);
            other->programs.clear();
            std::erase_if(other->binds, [&](const SandboxBind& b) { return b.path == plan->dataarea.string(); });
            other->dataarea = area;
            addbind(other->binds, area, true);
            sortbinds(other->binds);
            plan->programs[key] = std::move(other);
        }
    }
    // The usual reasons a kernel refuses an unprivileged user namespace, or
    // the capabilities in it, named where they are set.
    if (missing & (kLayerUser | kLayerMount)) {
        for (auto [file, refusing] : {std::pair{"/proc/sys/kernel/unprivileged_userns_clone", "0"},
                                      std::pair{"/proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1"},
                                      std::pair{"/proc/sys/user/max_user_namespaces", "0"}}) {
            std::ifstream in(file);
            std::string value;
            if (!(in >> value) || value != refusing) continue;
            std::string sysctl = std::string(file).substr(std::strlen("/proc/sys/"));
            std::replace(sysctl.begin(), sysctl.end(), '/', '.');
            text += "; sysctl " + sysctl + " = " + value;
        }
    }
    logline(text);
    return plan;
}

}  // namespace bbs
