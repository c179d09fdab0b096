// How the doors' sandbox is planned and named (the launch itself is tested
// end to end, tests/e2e/host_escape_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "bbs/tasks/sandbox.h"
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

}  // namespace
}  // namespace bbs
