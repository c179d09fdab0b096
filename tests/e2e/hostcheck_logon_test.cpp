// Logon against the user base on the real host: registering, wrong and right
// passwords, three wrong answers, and the sysop's command that adds a user.
#include "tests/e2e/e2e.h"
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kSecret = "Tr1cky-Pass";

class HostCheckLogon : public ::testing::Test {
protected:
    HostProcess host{HostOptions{.nodes = 2}};

    // Registers `name` with kSecret, having typed a mismatching pair first.
    void registeruser(TelnetCaller& t, const std::string& name)
    {
        t.expect("Name: ");
        t.line(name);
        t.expect("Register as a new user? (y/N, one key) ");
        t.line("y");
        t.expect("Password: ");
        t.line("First-Guess");
        t.expect("Once more, to be sure.");
        t.expect("Password: ");
        t.line("Second-Guess");
        t.expect("The two passwords differ.");
        t.expect("Password: ");
        t.line(kSecret);
        t.expect("Password: ");
        t.line(kSecret);
        t.expect("Welcome, new user number 1.");
        t.expect("ANSI");
        t.expect("? ");
        t.line("y");
        t.expect(kPrompt);
    }

    std::string file(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // No password that was typed shows anywhere: not on the caller's screen
    // (no echo), not in the sysop log, not in the user base's file.
    void nopasswordsshown(const TelnetCaller& t)
    {
        for (const char* secret : {kSecret, "First-Guess", "Second-Guess", "Wrong-One"}) {
            EXPECT_THAT(t.data(), Not(HasSubstr(secret))) << secret;
            EXPECT_THAT(host.log(), Not(HasSubstr(secret))) << secret;
            EXPECT_THAT(file(host.datadir() / "users.db"), Not(HasSubstr(secret))) << secret;
        }
    }
};

TEST_F(HostCheckLogon, RegisterThenAWrongAndARightPassword)
{
    {
        TelnetCaller a(host.port());
        registeruser(a, "Erin");
        a.line("quit");
        EXPECT_TRUE(a.closed());
        nopasswordsshown(a);
    }
    EXPECT_TRUE(host.waitlog("new user 1 Erin"));

    TelnetCaller again(host.port());
    again.expect("Name: ");
    again.line("eRIN");
    again.expect("Password: ");
    again.line("Wrong-One");
    again.expect("Wrong password.");
    again.expect("Password: ");
    again.line(kSecret);
    // The colour answer of the registration holds: not asked again. The
    // name as registered, whatever case was typed.
    again.expect("Hello Erin, you are on node 0.");
    again.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("failed sign-in from 127.0.0.1: wrong password for Erin"));
    nopasswordsshown(again);
}

TEST_F(HostCheckLogon, ThreeWrongPasswordsHangUp)
{
    {
        TelnetCaller a(host.port());
        a.logon("Frank");
        a.line("quit");
        EXPECT_TRUE(a.closed());
    }
    TelnetCaller b(host.port());
    b.expect("Name: ");
    b.line("Frank");
    for (int i = 0; i < 2; ++i) {
        b.expect("Password: ");
        b.line("Wrong-One");
        b.expect("Wrong password.");
    }
    b.expect("Password: ");
    b.line("Wrong-One");
    b.expect("Wrong password. Goodbye.");
    EXPECT_TRUE(b.closed());
    EXPECT_TRUE(host.waitlog("failed sign-in from 127.0.0.1: wrong password for Frank", 5s, 3));
    nopasswordsshown(b);

    // The node is free again for the next caller.
    TelnetCaller c(host.port());
    c.expect("node 0.");
    c.logon("Frank");
}

TEST_F(HostCheckLogon, ANewNameMayBeDeclinedAndMustNotStartWithADigit)
{
    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("7of9");
    a.expect("That cannot be a new name: a name does not start with a digit.");
    a.expect("Name: ");
    a.line("Gina");
    a.expect("Register as a new user? (y/N, one key) ");
    a.line("n");
    a.logon("Gina");  // asked for the name again
}

TEST_F(HostCheckLogon, TheSysopAddsAUserFromTheCommandLine)
{
    std::string command = std::string(ORVANE_BIN_DIR) + "/orvane --data " + host.datadir().string() +
                          " --password-cost min --add-user Sysop > " + (host.datadir() / "out.txt").string() + " 2> " +
                          (host.datadir() / "err.txt").string();
    FILE* tool = popen(command.c_str(), "w");
    ASSERT_NE(tool, nullptr);
    fputs(kSecret, tool);
    fputs("\n", tool);
    int status = pclose(tool);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << file(host.datadir() / "out.txt");
    EXPECT_EQ(file(host.datadir() / "out.txt"), "added user 1 Sysop\n");
    // The log says so too, in a log line of its own.
    EXPECT_THAT(file(host.datadir() / "err.txt"),
                ::testing::MatchesRegex("20[-0-9T:.+]+ shell \\(data [^)]+\\): added user 1 Sysop\n"));

    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("sysop");
    a.expect("Password: ");
    a.line(kSecret);
    a.expect("ANSI");
    a.expect("? ");
    a.line("y");
    a.expect("Hello Sysop");
    a.expect(kPrompt);
    nopasswordsshown(a);
}

}  // namespace
