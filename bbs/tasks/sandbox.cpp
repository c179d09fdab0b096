/*
 * Works out what a door may see and as whom it runs, then finds by trial which isolation layers
 * this kernel grants. preparesandbox() drives it: makeplan() fills in the paths and the user, the
 * refused layers are added, and probelayers() starts trial sandboxes until one works. The plan is
 * the shared state, so `refuse` must be set before the probe, which writes the layers, filter,
 * Landlock ABI and failure reasons that the closing log line reads. A null plan means that doors
 * run without a sandbox.
 */
#include "bbs/tasks/sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "bbs/log/log.h"
#include "bbs/tasks/sandbox_filter.h"
#include "bbs/tasks/sandbox_launch.h"

namespace bbs {

namespace {

// The names ORVANE_SANDBOX_REFUSE takes, matched exactly. The wording for the log is listed apart
// in describelayers() and layernames(), so a new layer needs an entry in each.
constexpr std::pair<unsigned, const char*> kNames[] = {
    {kLayerUser, "user"},       {kLayerPid, "pid"},         {kLayerMount, "mount"},       {kLayerNet, "net"},
    {kLayerProc, "proc"},       {kLayerSeccomp, "seccomp"}, {kLayerLandlock, "landlock"}, {kLayerLimits, "limits"},
};

// Gives "a", "a and b" or "a, b and c"; no parts give an empty text.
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

// Adds a path once. A repeat keeps the first entry and can only widen it to writable, so an extra
// path that is also the door directory ends up writable whichever came first.
void addbind(std::vector<SandboxBind>& binds, const std::filesystem::path& path, bool writable, bool system = false)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;   // not on this system: nothing to see
    SandboxBind b{path.string(), writable, S_ISDIR(st.st_mode), {}};
    // The system's links (/bin -> usr/bin, /etc/localtime -> /usr/share/...)
    // are made again in the sandbox and lead into what is bound there.
    std::error_code ec;
    // Only system paths keep their link. If the link cannot be read, `linkto` stays empty and the
    // entry counts as an ordinary bind.
    if (system && std::filesystem::is_symlink(path, ec)) b.linkto = std::filesystem::read_symlink(path, ec).string();
    for (SandboxBind& have : binds) {
        if (have.path == b.path) {
            have.writable = have.writable || writable;
            return;
        }
    }
    binds.push_back(std::move(b));
}

// "/" is the outermost path although it holds a slash, so it gets 0; "/usr" gets 1 and
// "/etc/passwd" 2.
std::size_t depth(const std::string& path)
{
    return path == "/" ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

// Namespaces are gathered into one part first, so pid and net with seccomp read "pid and net
// namespaces, seccomp".
std::string describelayers(unsigned layers, int landlockabi)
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
    if (layers & kLayerLimits) parts.push_back("limits");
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

// An unknown name gives 0, which changes nothing when the caller ORs it into a mask.
unsigned layerbyname(const std::string& name)
{
    for (auto [bit, n] : kNames)
        if (name == n) return bit;
    return 0;
}

SandboxPlan makeplan(const std::filesystem::path& doordir, const std::filesystem::path& door,
                     const std::vector<std::filesystem::path>& extras, const std::filesystem::path& init)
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
        // A door directory that cannot be read by stat counts as not owned, which leads to nobody
        // as well.
        const bool owned = ::stat(plan.doordir.c_str(), &st) == 0 && st.st_uid != 0;
        plan.uid = owned ? st.st_uid : kNobody;
        // The group is judged apart from the user: a directory of uid 1000 and gid 0 gives uid
        // 1000 with gid 65534.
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
    addbind(plan.binds, plan.doordir, true);
    // Read-only even when the program lies in the writable door directory: it is then an entry of
    // its own, and the sort below puts it after that directory.
    addbind(plan.binds, std::filesystem::weakly_canonical(door, ec), false);
    addbind(plan.binds, plan.init, false);
    // Outer paths first: a path inside another is bound over it.
    std::stable_sort(plan.binds.begin(), plan.binds.end(), [](const SandboxBind& a, const SandboxBind& b) {
        // Depth decides before the name, so "/usr" (1) comes before "/etc/passwd" (2). Equal
        // depths go by name, which makes the order the same on each start.
        return depth(a.path) != depth(b.path) ? depth(a.path) < depth(b.path) : a.path < b.path;
    });
    return plan;
}

// Narrows the wanted layers until a trial sandbox starts and its program exits with 0. Each failed
// start that names a wanted layer removes it and tries again, so the set shrinks with every retry;
// other failures give up on all layers. The result goes into `plan.layers` and is returned.
unsigned probelayers(SandboxPlan& plan)
{
    unsigned want = kLayersAll & ~plan.refuse;
    const long abi = ::syscall(444, nullptr, 0, 1u);   // landlock_create_ruleset(VERSION)
    plan.landlockabi = abi > 0 ? static_cast<int>(abi) : 0;
    if (plan.landlockabi == 0) want &= ~kLayerLandlock;
    // This call fails on a kernel built without seccomp.
    if (::prctl(PR_GET_SECCOMP) < 0) want &= ~kLayerSeccomp;
    if (want & kLayerSeccomp) {
        try {
            // Built before the first trial, since the launch gets the plan. A filter that cannot
            // be built costs only this layer.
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
            // Checked anew each round, because a layer lost in the last one takes others along. If
            // the user namespace is refused and the host is not root, only seccomp and Landlock
            // can remain of the named layers.
            want &= ~kLayerLimits;
            if (::geteuid() != 0) want &= ~(kLayerPid | kLayerMount | kLayerNet | kLayerProc);
        }
        // A /proc showing only the sandbox's processes needs a PID namespace to describe and a
        // mount namespace to be mounted in.
        if (!(want & kLayerMount) || !(want & kLayerPid)) want &= ~kLayerProc;
        LaunchedSandbox l;
        std::string error;
        if (launchsandbox(plan, want, null, "--probe", l, error)) {
            ::close(l.control);
            // The wait blocks, but the init leaves at once on --probe, before it looks at its
            // socket.
            int status = 0;
            ::waitpid(l.pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
            want = 0;   // the sandbox's own program failed: nothing to build on
            break;
        }
        if (!plan.why.empty()) plan.why += "; ";
        plan.why += error;
        // With no layer to blame, or one that was not asked for, another try would use the same
        // set and fail alike.
        if (l.failedlayer == 0 || (want & l.failedlayer) == 0) {
            want = 0;
            break;
        }
        want &= ~l.failedlayer;
    }
    if (null >= 0) ::close(null);
    plan.layers = want;
    return want;
}

}  // namespace bbs

namespace bbs {

// Returns null when the mode is off or no layer works, and throws when `require` is not met in
// full. Otherwise missing layers are only logged and the plan is used with the rest.
std::unique_ptr<SandboxPlan> preparesandbox(SandboxMode mode, const std::filesystem::path& doordir,
                                            const std::filesystem::path& door,
                                            const std::vector<std::filesystem::path>& extras,
                                            const std::filesystem::path& init, const std::filesystem::path& datadir)
{
    if (mode == SandboxMode::off) {
        logline("warning: doors are not sandboxed (--door-sandbox off): each runs as the host's user, and can "
                "reach the host, the other doors and the data directory");
        return nullptr;
    }
    auto plan = std::make_unique<SandboxPlan>(makeplan(doordir, door, extras, init));
    // The test seam: layers to take as refused by the kernel.
    if (const char* refuse = std::getenv("ORVANE_SANDBOX_REFUSE")) {
        std::string list = refuse;
        // For "seccomp,landlock" the names end at 7 and 16; `at` then becomes 17, past the size of
        // 16, and the loop stops.
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(',', at), list.size());
            plan->refuse |= layerbyname(list.substr(at, end - at));
            at = end + 1;
        }
    }
    const unsigned layers = probelayers(*plan);
    // Layers refused through the environment count as missing too, so they also make `require`
    // throw.
    const unsigned missing = kLayersAll & ~layers;
    if (mode == SandboxMode::require && missing != 0)
        throw std::runtime_error("--door-sandbox require: the kernel refuses " + layernames(missing));
    if (layers == 0) {
        logline("warning: doors are not sandboxed: the kernel allows none of the sandbox's layers");
        return nullptr;
    }
    // The one path the sandbox must never show, shown by the sysop's own
    // choice of paths: said, not refused (the sysop may mean it).
    std::error_code ec;
    const auto data = std::filesystem::weakly_canonical(std::filesystem::absolute(datadir), ec).string();
    for (const SandboxBind& b : plan->binds) {
        // The closing slash keeps the match to whole path parts: "/srv/bbs" holds "/srv/bbs/data"
        // but not "/srv/bbs-data". "/" has its slash already.
        const std::string shown = b.path == "/" ? "/" : b.path + "/";
        if (b.linkto.empty() && b.directory && (data + "/").rfind(shown, 0) == 0)
            logline("warning: the data directory " + data + " lies in " + b.path +
                    ", which doors see: they can read the user base");
    }
    std::string text = "doors sandboxed: " + describelayers(layers, plan->landlockabi);
    if (::geteuid() == 0) text += "; as uid " + std::to_string(plan->uid) + ", gid " + std::to_string(plan->gid);
    if (missing != 0) text += "; not available here: " + layernames(missing);
    if (missing != 0 && !plan->why.empty()) text += " (" + plan->why + ")";
    // The usual reasons a kernel refuses an unprivileged user namespace, or
    // the capabilities in it, named where they are set.
    if (missing & (kLayerUser | kLayerMount)) {
        for (auto [file, refusing] : {std::pair{"/proc/sys/kernel/unprivileged_userns_clone", "0"},
                                      std::pair{"/proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1"},
                                      std::pair{"/proc/sys/user/max_user_namespaces", "0"}}) {
            std::ifstream in(file);
            std::string value;
            // These files do not exist on every kernel; one that is absent or holds another value
            // explains nothing and is passed over.
            if (!(in >> value) || value != refusing) continue;
            // Turns the file into the name sysctl uses: "/proc/sys/user/max_user_namespaces"
            // becomes "user.max_user_namespaces".
            std::string sysctl = std::string(file).substr(std::strlen("/proc/sys/"));
            std::replace(sysctl.begin(), sysctl.end(), '/', '.');
            text += "; sysctl " + sysctl + " = " + value;
        }
    }
    logline(text);
    return plan;
}

}  // namespace bbs
