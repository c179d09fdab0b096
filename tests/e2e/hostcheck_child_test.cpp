// Child tasks on the real host: the host check door loads the greeter door,
// waits for its end, fails on a name the door directory does not hold, and
// ends with its child when the caller hangs up.
#include "tests/e2e/e2e.h"

#include <filesystem>
#include <string>

namespace {

const std::string kDoorPrompt = "hostcheck> ";

class HostCheckChild : public ::testing::Test {
protected:
    HostProcess host{HostOptions{.nodes = 2, .door = "hostcheck", .chatcfg = false}};
    TelnetCaller a{host.port()};

    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::copy_file(fs::path(ORVANE_BIN_DIR) / "greeter", host.doordir() / "greeter");
        // Something executable that lies outside the door directory.
        fs::copy_file(fs::path(ORVANE_BIN_DIR) / "greeter", host.doordir().parent_path() / "outside");
        a.logon("Alice");
        a.line("chat");
        a.expect(kDoorPrompt);
    }
};

TEST_F(HostCheckChild, AChildIsLoadedAndWaitedFor)
{
    a.line("run greeter");
    a.expect("Greeter on node 0 says hello, Alice.");
    a.expect("Greeter: type a line and Enter to end.");
    a.line("bye now");
    a.expect("Greeter got: bye now");
    std::string ended = a.expect(kDoorPrompt);
    EXPECT_THAT(ended, HasSubstr("= run greeter ended (task ")) << ended;
    EXPECT_TRUE(host.waitlog("child greeter ended"));
    // The parent goes on as before.
    a.line("bbsname");
    a.expect("= bbsname (10): Orvane BBS");
}

TEST_F(HostCheckChild, ANameOutsideTheDoorDirectoryDoesNotLoad)
{
    int ends = 0;
    for (const char* name : {"missing", "../outside", "chat.cfg"}) {
        a.line(std::string("run ") + name);
        a.expect("Cannot load loadtask");
        // The door has ended: the host's prompt is back.
        a.expect(kPrompt);
        EXPECT_TRUE(host.waitlog("door end", 5s, ++ends)) << name;
        a.line("chat");
        a.expect(kDoorPrompt);
    }
    EXPECT_TRUE(host.waitlog("cannot load 'missing'"));
    EXPECT_TRUE(host.waitlog("cannot load '../outside'"));
}

TEST_F(HostCheckChild, HangingUpWhileTheChildRunsEndsBoth)
{
    a.line("run greeter");
    a.expect("Greeter: type a line and Enter to end.");
    a.hangup();
    EXPECT_TRUE(host.waitlog("child greeter ended"));
    EXPECT_TRUE(host.waitlog("node 0: door end"));
    EXPECT_THAT(host.log(), Not(HasSubstr("killed"))) << host.log();
    // Node 0 is free for the next caller.
    TelnetCaller b(host.port());
    b.expect("node 0.");
    b.logon("Bob");
}

}  // namespace
