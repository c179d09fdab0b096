// How the doors' sandbox is planned and named (the launch itself is tested
// end to end, tests/e2e/host_escape_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "bbs/sandbox/sandbox.h"
#include "bbs/sandbox/sandbox_cgroup.h"
#include "bbs/sandbox/sandbox_data.h"
#include "tests/bbs/host_fixture.h"

namespace bbs {
namespace {

using ::testing::HasSubstr;

TEST(SandboxPlan, LayersAreNamedAsTheLogSaysThem)
{
    const std::string memory = kSanitizedBuild ? "" : "256 MiB of memory, ";
    EXPECT_EQ(describelayers(kLayersAll, 4),
              "pid, mount, net and user namespaces, a /proc of their own, seccomp, Landlock ABI 4, limits (" + memory +
                  "64 open files, 16 MiB a file, 16 processes)");
    // The limits but the process count apply without any layer.
    EXPECT_EQ(describelayers(kLayerSeccomp | kLayerNet, 0),
              "net namespace, seccomp, limits (" + memory + "64 open files, 16 MiB a file, no process limit)");
    // Without a user namespace, doors of a user of their own: a bound on all together.
    EXPECT_EQ(describelayers(kLayerSeccomp, 0, kSandboxMemory, 64),
              "seccomp, limits (" + memory + "64 open files, 16 MiB a file, 64 processes for all doors together)");
    EXPECT_EQ(layernames(kLayerLandlock), "Landlock");
    EXPECT_EQ(layernames(kLayerUser | kLayerLimits), "user namespace and the process limit");
    for (const char* name : {"user", "pid", "mount", "net", "proc", "seccomp", "landlock", "limits"})
        EXPECT_NE(layerbyname(name), 0u) << name;
    EXPECT_EQ(layerbyname("ptrace"), 0u);
}

// The door directory is read-only to doors; the data area, bound once the
// host has made it (preparesandbox), is the one path they may write.
TEST(SandboxPlan, OuterPathsAreBoundFirstAndNothingIsWritableButTheDataArea)
{
    unit::TempDir dir;
    const auto door = dir.path() / "doors";
    std::filesystem::create_directories(door / "inner");
    const auto plan = makeplan(door, "/bin/true", {door / "inner", "/nonexistent/path"}, "/bin/true", dir.path() / "data");
    EXPECT_EQ(plan.dataarea, std::filesystem::weakly_canonical(dir.path()) / "data" / "true");
    std::vector<std::string> paths;
    for (const auto& b : plan.binds) {
        paths.push_back(b.path);
        EXPECT_FALSE(b.writable) << b.path;
    }
    // Not there on this system: not bound.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/nonexistent/path"), 0);
    const auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_LT(at("/usr"), at(plan.doordir.string()));
    EXPECT_LT(at(plan.doordir.string()), at((plan.doordir / "inner").string()));
    EXPECT_LT(at((plan.doordir / "inner").string()), static_cast<long>(paths.size()));
    // Never root.
    EXPECT_NE(plan.uid, 0u);
    EXPECT_NE(plan.gid, 0u);
}

// The probe leaves out only what the kernel refuses. A sandbox program that
// fails, or one the doors' user cannot run, stops it, said as what it is
// (and the errno), never as the kernel's refusal.
TEST(SandboxProbe, TellsAKernelRefusalFromAProgramFaultAndAnUnusablePath)
{
    unit::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto notrunnable = dir.path() / "doorinit";
    std::ofstream(notrunnable) << "not a program\n";
    struct Case {
        const char* name;
        std::filesystem::path init;
        unsigned refuse;
        SandboxFault fault;
        std::string said;   // what faulttext starts with
    };
    for (const Case& c : {Case{"refused", "/bin/true", kLayerUser, SandboxFault::none, ""},
                          Case{"program", "/bin/false", 0, SandboxFault::program,
                               "orvane-doorinit --probe ended with status 1"},
                          Case{"path", notrunnable, 0, SandboxFault::path,
                               "exec orvane-doorinit: Permission denied (EACCES)"}}) {
        SCOPED_TRACE(c.name);
        auto plan = makeplan(dir.path(), "/bin/true", {}, c.init);
        plan.refuse = c.refuse;
        const unsigned layers = probelayers(plan);
        EXPECT_EQ(plan.fault, c.fault) << plan.faulttext;
        EXPECT_EQ(plan.faulttext, c.said);
        if (c.fault != SandboxFault::none) {
            EXPECT_EQ(layers, 0u);
        } else {
            EXPECT_EQ(layers & kLayerUser, 0u);
            EXPECT_NE(layers & kLayerSeccomp, 0u);
        }
    }
    // The start error for the program no user can run names it, its owner
    // and mode, and the mend.
    const auto plan = makeplan(dir.path(), "/bin/true", {}, notrunnable);
    EXPECT_THAT(unreachable(plan, {}, "/bin/true"),
                HasSubstr("who cannot run " + notrunnable.string() + " (owner " + ::getpwuid(::geteuid())->pw_name +
                          ", mode 0644), orvane-doorinit: chmod 755 " +
                          notrunnable.string()));
}

// Each door program's data area is named by its file name: two programs of
// one name would share one, which the start refuses; one program under two
// door names (or two spellings of its path) has one.
TEST(SandboxPlan, TwoProgramsOfOneNameAreRefusedOneProgramTwiceIsNot)
{
    unit::TempDir dir;
    for (const char* sub : {"a", "b"}) {
        std::filesystem::create_directories(dir.path() / sub);
        std::ofstream(dir.path() / sub / "game") << "";
    }
    const auto a = dir.path() / "a" / "game", b = dir.path() / "b" / "game";
    EXPECT_EQ(sharednames({a, dir.path() / "a" / "." / "game", "/bin/true"}), "");
    EXPECT_EQ(sharednames({a, b}), "--door-data: the door programs " + std::filesystem::weakly_canonical(a).string() +
                                       " and " + std::filesystem::weakly_canonical(b).string() +
                                       " have one name, and so one data area; give one of them another file name");
}

// The door data directory and the data directory lie apart, or the host
// does not start (and the mend is never to open the data directory up).
TEST(SandboxPlan, DoorDataInOrAroundTheDataDirectoryIsRefused)
{
    unit::TempDir dir;
    const auto data = std::filesystem::weakly_canonical(dir.path()) / "data";
    struct Case {
        std::filesystem::path doordata;
        bool refused;
    };
    for (const Case& c : {Case{data / "doors", true}, Case{data, true}, Case{data / ".." / "data" / "x", true},
                          Case{data.parent_path(), true}, Case{data.parent_path() / "data-doors", false},
                          Case{data.parent_path() / "doors", false}}) {
        const std::string why = dataapart(c.doordata, data);
        EXPECT_EQ(!why.empty(), c.refused) << c.doordata << ": " << why;
        if (c.refused) {
            EXPECT_THAT(why, HasSubstr("give --door-data a directory outside the data directory"));
            EXPECT_THAT(why, Not(HasSubstr("chmod")));
        }
    }
}

// The cgroup v2 files as the host writes them, against a directory that
// stands in for the host's own cgroup with the controllers delegated to it
// (this machine mounts no cgroup v2 with controllers): the host moves
// itself into its `host` leaf before it enables them for its children (the
// kernel refuses that to a cgroup holding processes), the doors' cgroup
// weighs half the host's, and each door's gets its limits.
TEST(DoorCgroups, TheHostTakesALeafOfItsOwnEnablesTheControllersAndLimitsEachDoor)
{
    unit::TempDir dir;
    const std::string base = dir.path().string();
    const std::string doors = base + "/orvane-doors-" + std::to_string(::getpid());
    std::filesystem::create_directories(doors);
    auto put = [](const std::string& file, const std::string& text) { std::ofstream(file) << text; };
    auto text = [](const std::string& file) {
        std::stringstream s;
        s << std::ifstream(file).rdbuf();
        return s.str();
    };
    put(base + "/cgroup.controllers", "cpuset cpu io memory pids\n");
    put(base + "/cgroup.subtree_control", "");
    put(doors + "/cgroup.controllers", "cpu memory pids\n");
    std::string why;
    auto cgroups = DoorCgroups::make(128ul << 20, why, base);
    ASSERT_NE(cgroups, nullptr) << why;
    EXPECT_EQ(text(base + "/host/cgroup.procs"), std::to_string(::getpid()));
    EXPECT_EQ(text(base + "/cgroup.subtree_control"), "+memory +pids +cpu");
    EXPECT_EQ(text(doors + "/cpu.weight"), "50");
    EXPECT_EQ(cgroups->describe(),
              "a cgroup of its own each (memory.max 128 MiB, pids.max 16, cpu.weight 50), the host in " + base + "/host");
    int procs = -1;
    const int id = cgroups->create(procs, why);
    ASSERT_GE(id, 0) << why;
    ::close(procs);
    const std::string door = doors + "/door-" + std::to_string(id);
    EXPECT_EQ(text(door + "/memory.max"), std::to_string(128ul << 20));
    EXPECT_EQ(text(door + "/pids.max"), "16");
    EXPECT_EQ(text(door + "/cpu.weight"), "50");

    // Given on already (or the root's own): the host stays where it is.
    unit::TempDir given;
    put(given.path().string() + "/cgroup.controllers", "memory pids\n");
    put(given.path().string() + "/cgroup.subtree_control", "memory pids\n");
    auto there = DoorCgroups::make(128ul << 20, why, given.path().string());
    ASSERT_NE(there, nullptr) << why;
    EXPECT_FALSE(std::filesystem::exists(given.path() / "host"));
    EXPECT_THAT(there->describe(), HasSubstr("the machine delegates no memory, pids or cpu controller"));
}

}  // namespace
}  // namespace bbs
