// fail2ban's own reading of the host's log: the filter the board ships
// (contrib/fail2ban/orvane.conf) run by fail2ban-regex over the --log file
// of a real host after failed sign-ins on every transport. Each failure is
// one match with the caller's address (a locked user's refused logon too);
// nothing else matches, not even the
// lines that carry a name made to look like a failure from another address.
#include "tests/e2e/e2e.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/e2e/browser.h"
#include "tests/support/ssh_caller.h"

namespace {

using testsupport::SshCaller;

// A name as long as a name may be, that reads as a failed sign-in from
// another address wherever the log shows it.
const std::string kForger = "a: failed sign-in from 6.6.6.6:";

// A wrong password, then the right one, at the host's logon prompt.
void wrongthenright(TelnetCaller& t, const std::string& name)
{
    t.expect("Name: ");
    t.line(name);
    t.expect("Password: ");
    t.line("Wrong-One");
    t.expect("Wrong password.");
    t.expect("Password: ");
    t.line(kDefaultPassword);
    t.expect(kPrompt);
}

TEST(Fail2ban, TheFilterFindsEveryFailedSignInOnEveryTransportWithItsAddressAndNothingElse)
{
    if (access("/usr/bin/fail2ban-regex", X_OK) != 0) GTEST_SKIP() << "no fail2ban-regex (Debian's fail2ban)";
    char dir[] = "/tmp/orvane-fail2ban-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path log = std::filesystem::path(dir) / "orvane.log";
    int failures = 0;
    {
        HostProcess host(HostOptions{.nodes = 3, .extra = {"--log", log.string()}, .ssh = true, .web = true});
        {
            TelnetCaller a(host.port());
            a.logon("Erin");
            a.line("quit");
            TelnetCaller b(host.port());
            b.logon(kForger);
            b.line("quit");
            TelnetCaller c(host.port());
            c.logon("Lou");
            c.line("quit");
        }
        // Erin may lock users.
        auto [granted, said] = run(std::string(ORVANE_BIN_DIR) + "/orvane --data '" + host.datadir().string() +
                                   "' --grant-sysop Erin");
        ASSERT_EQ(granted, 0) << said;
        // Telnet; and a locked user's logon, refused after the right password.
        {
            TelnetCaller t(host.port());
            wrongthenright(t, "Erin");
            t.line("lock Lou");
            t.expect("Lou is locked");
            t.expect(kPrompt);
            TelnetCaller lou(host.port());
            lou.expect("Name: ");
            lou.line("Lou");
            lou.expect("Password: ");
            lou.line(kDefaultPassword);
            lou.expect("This account is locked. Goodbye.");
            ++failures;
            t.line("quit");
            TelnetCaller f(host.port());
            wrongthenright(f, kForger);
            f.line("quit");
            failures += 2;
        }
        // SSH, by password and by keyboard-interactive.
        for (bool kbdint : {false, true}) {
            SshCaller s(host.sshport(), {.user = "Erin", .passwords = {"Wrong-One", kDefaultPassword}, .kbdint = kbdint});
            EXPECT_TRUE(s.status("auth failed\nauth ok\nshell")) << s.statuses();
            s.expect(kPrompt);
            s.line("quit");
            ++failures;
        }
        // A browser.
        std::string why;
        if (webtest::Browser::available(why)) {
            webtest::Browser web;
            web.run("open", "http://127.0.0.1:" + std::to_string(host.webport()) + "/");
            web.run("expect", "Name: ");
            web.run("type", "Erin\r");
            web.run("expect", "Password: ");
            web.run("type", "Wrong-One\r");
            web.run("expect", "Wrong password.");
            web.run("expect", "Password: ");
            web.run("type", std::string(kDefaultPassword) + "\r");
            web.run("expect", std::string(kPrompt));
            ++failures;
        } else {
            std::printf("no browser caller in this run: %s\n", why.c_str());
        }
        ASSERT_TRUE(host.waitlog("failed sign-in from", 10s, failures)) << host.log();
        EXPECT_EQ(host.stop(), 0);
    }
    auto [status, out] = run("fail2ban-regex -v '" + log.string() + "' '" ORVANE_SOURCE_DIR
                             "/contrib/fail2ban/orvane.conf'");
    ASSERT_EQ(status, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Failregex: ([0-9]+) total"))) << out;
    EXPECT_EQ(std::stoi(m[1]), failures) << out;
    // Each match names the caller's address, none the forged one.
    std::regex hit("\\|\\s+(\\S+)\\s+\\w{3} \\w{3} [ 0-9]{2} [0-9:]{8} [0-9]{4}");
    int local = 0;
    for (std::sregex_iterator i(out.begin(), out.end(), hit), end; i != end; ++i) {
        EXPECT_EQ((*i)[1], "127.0.0.1") << out;
        ++local;
    }
    EXPECT_EQ(local, failures) << out;
    // The forged name is in the log (its registration, its logons), unmatched.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("new user 2 " + kForger)) << text;
    EXPECT_THAT(text, HasSubstr("logon " + kForger)) << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
