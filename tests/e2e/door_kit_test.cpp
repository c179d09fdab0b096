// The door kit end to end: `cmake --install` of this build into a fresh
// prefix, doors/greeter and a door on the kit's first include paths
// (tests/doors/oldpathdoor) built outside the tree against it (by CMake's
// find_package and by pkg-config, as a door author would), and the doors so
// built run on the real board by a telnet caller.
#include "tests/e2e/e2e.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A folder of the test's own that the door's sandbox user may enter: a host
// that runs as root runs its doors as nobody.
struct Workspace {
    fs::path root;
    Workspace()
    {
        std::string tmpl = (fs::temp_directory_path() / "orvane-kit-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

struct Way {
    const char* name;
    // The shell command that builds the door in folder `door` (named as the
    // folder) at `out`/NAME against the kit at `prefix`.
    std::string (*build)(const fs::path& door, const fs::path& prefix, const fs::path& out);
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const fs::path kGreeter = fs::path(ORVANE_SOURCE_DIR) / "doors" / "greeter";
const fs::path kOldPathDoor = fs::path(ORVANE_SOURCE_DIR) / "tests" / "doors" / "oldpathdoor";

std::string bycmake(const fs::path& door, const fs::path& prefix, const fs::path& out)
{
    const fs::path build = out / ("build-" + door.filename().string());
    return "cmake -S " + quoted(door) + " -B " + quoted(build) + " -DCMAKE_PREFIX_PATH=" + quoted(prefix) +
           " -DCMAKE_CXX_COMPILER=" + quoted(ORVANE_CXX_COMPILER) + " -DCMAKE_BUILD_TYPE=RelWithDebInfo" +
           " && cmake --build " + quoted(build) + " && cp " + quoted(build / door.filename()) + " " + quoted(out);
}

std::string bypkgconfig(const fs::path& door, const fs::path& prefix, const fs::path& out)
{
    std::string pc = "PKG_CONFIG_PATH=" + quoted(prefix / ORVANE_KIT_LIBDIR / "pkgconfig") + " pkg-config ";
    return "mkdir -p " + quoted(out) + " && " + quoted(ORVANE_CXX_COMPILER) + " $(" + pc + "--cflags orvane-door) " +
           quoted(door / "main.cpp") + " -o " + quoted(out / door.filename()) + " $(" + pc + "--libs orvane-door)";
}

class DoorKit : public ::testing::TestWithParam<Way> {};

TEST_P(DoorKit, DoorsBuiltOutsideTheTreeRunOnTheBoard)
{
    Workspace w;
    const fs::path prefix = w.root / "kit";
    auto [installed, said] = run("cmake --install " + quoted(ORVANE_BUILD_DIR) + " --prefix " + quoted(prefix));
    ASSERT_EQ(installed, 0) << said;
    // The door author's headers under the paths doors in the tree use, and
    // the first paths, which forward to them.
    for (const char* header : {"hostif/hostlink.h", "hostif/request_calls.h", "hostif/kernel_calls.h",
                               "hostif/dataarea.h", "platform/process.h", "platform/realmem.h", "protocol/records.h",
                               "host/hostlink.h", "host/requests.h", "host/kernel.h", "host/dataarea.h",
                               "host/formats.h", "host/types.h", "platform/hostprotocol.h"})
        EXPECT_TRUE(fs::exists(prefix / "include" / "orvane" / header)) << header;

    // The two doors are built side by side, each on its own, as two authors would.
    const fs::path out = w.root / "out";
    fs::create_directories(out);
    const auto way = GetParam();
    std::vector<std::pair<fs::path, std::future<std::pair<int, std::string>>>> builds;
    for (const fs::path& door : {kGreeter, kOldPathDoor})
        builds.emplace_back(door, std::async(std::launch::async, [&, door] { return run(way.build(door, prefix, out)); }));
    for (auto& [door, build] : builds) {
        auto [built, log] = build.get();
        ASSERT_EQ(built, 0) << log;
        ASSERT_TRUE(fs::exists(out / door.filename())) << log;
    }

    // Under a name of its own beside the chat door, as the guide runs it.
    HostProcess host({.nodes = 2, .chatcfg = false,
                      .extra = {"--door", "mydoor=" + (out / "greeter").string(), "--door",
                                "olddoor=" + (out / "oldpathdoor").string()}});
    TelnetCaller a(host.port());
    a.logon("Zed");
    a.line("mydoor");
    a.expect("Greeter on node 0 says hello, Zed.\r\n");
    a.expect("Greeter: type a line and Enter to end.\r\n");
    a.line("built elsewhere");
    a.expect("Greeter got: built elsewhere\r\n");
    a.expect(kPrompt);
    a.line("olddoor");
    a.expect("Old-path door on node 0 says hello, Zed.\r\n");
    a.line("still builds");
    a.expect("Old-path door got: still builds\r\n");
    a.expect(kPrompt);
}

INSTANTIATE_TEST_SUITE_P(Builds, DoorKit, ::testing::Values(Way{"find_package", bycmake}, Way{"pkg_config", bypkgconfig}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
