// The user base from both sides at once: the sysop's commands in the shell
// (a process of their own) while the board runs and callers log on by
// telnet, and the rules for names and passwords at the logon.
#include "tests/e2e/e2e.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// One command of the sysop's, in a UTF-8 shell, `input` on its standard input.
Ran sysop(const fs::path& work, const std::string& args, const std::string& input = "")
{
    std::ofstream(work / "in.txt", std::ios::binary) << input;
    std::string command = "LC_ALL=C.UTF-8 " + std::string(ORVANE_BIN_DIR) + "/orvane " + args + " < '" +
                          (work / "in.txt").string() + "' > '" + (work / "out.txt").string() + "' 2> '" +
                          (work / "err.txt").string() + "'";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(work / "out.txt"), slurp(work / "err.txt")};
}

class HostUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/orvane-users-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        work = templ;
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

// Add, find case-blind, list, give a new password and delete, each from the
// shell while the board runs and its callers log on; the board's --log file
// has the shell's changes beside its own lines, names in UTF-8.
TEST_F(HostUsers, TheSysopManagesUsersWhileTheBoardRuns)
{
    const fs::path log = work / "board.log";
    HostProcess host({.nodes = 2, .extra = {"--log", log.string()}});
    const std::string base = "--data '" + host.datadir().string() + "' --log '" + log.string() + "' --password-cost min ";

    // É in the shell's UTF-8 is 90h in the user base.
    Ran added = sysop(work, base + "--add-user '\xc3\x89lodie'", "lyon en hiver\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "added user 1 \xc3\x89lodie\n");

    // A CP437 caller types the name in small letters: é is 82h.
    {
        TelnetCaller a(host.port());
        a.expect("Name: ");
        a.line("\x82LODIE");
        a.expect("Password: ");  // known, not offered registration
        a.line("lyon en hiver");
        a.expect("? ");
        a.line("n");
        a.expect("Hello \x90lodie, you are on node 0.");
        a.expect(kPrompt);
        a.line("quit");
        EXPECT_TRUE(a.closed());
    }
    EXPECT_TRUE(host.waitlog("node 0: logoff \xc3\x89lodie from")) << host.log();

    Ran list = sysop(work, base + "--list-users");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, ::testing::ContainsRegex("1  \xc3\x89lodie +20[0-9-]+T[0-9:+-]+  CP437\n")) << list.out;

    Ran changed = sysop(work, base + "--set-password '\xc3\xa9lodie'", "paris au printemps\n");
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out, "new password for user 1 \xc3\x89lodie\n");
    {
        TelnetCaller a(host.port());
        a.expect("Name: ");
        a.line("\x90lodie");
        a.expect("Password: ");
        a.line("lyon en hiver");
        a.expect("Wrong password.");
        a.expect("Password: ", 10s);
        a.line("paris au printemps");
        a.expect(kPrompt, 10s);  // the colour answer of the first call holds
    }

    Ran deleted = sysop(work, base + "--delete-user '\xc3\x89LODIE'");
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted user 1 \xc3\x89lodie\n");
    {
        TelnetCaller a(host.port());
        a.expect("Name: ");
        a.line("\x90lodie");
        a.expect("\x90lodie is not known here. Register as a new user?");
    }
    Ran again = sysop(work, base + "--delete-user '\xc3\x89lodie'");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "orvane: there is no user '\xc3\x89lodie'\n");

    // A name CP437 cannot hold: one line, the character named, nothing added.
    Ran refused = sysop(work, base + "--add-user '\xc5\x81ukasz'", "long enough\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "orvane: the name '\xc5\x81ukasz' cannot be a user name: '\xc5\x81' is not in the board's character set "
              "(CP437)\n");

    const std::string board = slurp(log);
    EXPECT_THAT(board, HasSubstr("): added user 1 \xc3\x89lodie\n")) << board;
    EXPECT_THAT(board, HasSubstr("): new password for user 1 \xc3\x89lodie\n")) << board;
    EXPECT_THAT(board, HasSubstr("): deleted user 1 \xc3\x89lodie\n")) << board;
    EXPECT_THAT(board, HasSubstr("node 0: logon \xc3\x89lodie from")) << board;
    EXPECT_THAT(board, Not(HasSubstr("\\x90"))) << board;
    EXPECT_THAT(board, Not(HasSubstr("printemps"))) << board;
}

// `new` asks to register; a new password shorter than --min-password is
// refused with the reason, and the next one is taken.
TEST_F(HostUsers, NewIsNoNameAndShortPasswordsAreRefusedAtTheLogon)
{
    HostProcess host({.nodes = 2, .extra = {"--min-password", "10"}});
    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("NEW");
    // (wrapped between words at the screen's 80 columns)
    a.expect("To register, type the name you would like; a name not known here is offered\r\nregistration.");
    a.expect("Name: ");
    a.line("Nadia");
    a.expect("Register as a new user? (y/N, one key) ");
    a.line("y");
    a.expect("Password: ");
    a.line("short");
    a.expect("A password needs at least 10 characters; that one has 5.");
    a.expect("Password: ");
    a.line("long enough now");
    a.expect("Password: ");
    a.line("long enough now");
    a.expect("Welcome, new user number 1.");
    a.expect("? ");
    a.line("n");
    a.expect(kPrompt);
    EXPECT_THAT(host.log(), Not(HasSubstr("new user 1 NEW")));

    Ran shell = sysop(work, "--data '" + host.datadir().string() + "' --password-cost min --min-password 10 --add-user Otto",
                      "too short\n");
    EXPECT_EQ(shell.status, 1);
    EXPECT_EQ(shell.err, "orvane: the password is shorter than 10 characters (--min-password)\n");
}

}  // namespace
