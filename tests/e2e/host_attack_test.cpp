// A door that attacks the host and the other nodes (tests/doors/attackdoor)
// runs beside real chat doors and callers: each attack is refused or stays on
// the attacker's node, and the bystanders' chat, selection, logon, `who` and
// door start all still work.
#include "tests/e2e/e2e.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

const std::string kAttackPrompt = "attack> ";

void writefile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

class HostAttack : public ::testing::Test {
protected:
    // Alice (node 0) and Bob (1) chat, Carol (2) chooses a partner, Mallory
    // (3) runs the attack door, Dave (4) is at the password prompt, node 5 is free.
    HostProcess host{HostOptions{.nodes = 6,
                                 .door = "attackdoor",
                                 .doorfiles = {{"attackdoor.mode", "chat\n"}, {"sitter", "#!/bin/sh\nexec sleep 30\n"}},
                                 // The attack door becomes the chat door beside it: a program
                                 // the sandbox shows only when named.
                                 .extra = {"--leave-grace", "500", "--door-path", std::string(ORVANE_BIN_DIR) + "/chat"}}};
    TelnetCaller a{host.port()}, b{host.port()}, c{host.port()}, m{host.port()}, d{host.port()};

    void SetUp() override
    {
        // Executable by the door's user too (nobody, when the host runs as root).
        std::filesystem::permissions(host.doordir() / "sitter", std::filesystem::perms::owner_all |
                                                                    std::filesystem::perms::others_read |
                                                                    std::filesystem::perms::others_exec);
        a.logon("Alice");
        b.logon("Bob");
        c.logon("Carol");
        m.logon("Mallory");
        enterdoor(b);
        enterdoor(a);
        a.line("Bob");
        a.expect("Waiting for ready signal from Bob.\r\n");
        b.line("Alice");
        a.expect("Bob is ready! - ESC aborts\r\n");
        b.expect("Alice is ready! - ESC aborts\r\n");
        waitchat(host, 0);
        waitchat(host, 1);
        enterdoor(c);
        writefile(host.doordir() / "attackdoor.mode", "attack\n");
        m.line("chat");
        m.expect("Attack door on node 3.");
        m.expect(kAttackPrompt);
        writefile(host.doordir() / "attackdoor.mode", "chat\n");
        d.expect("Name: ");
        d.line("Dave");
        while (d.expectany({"Password: ", "egister"}) == 1) {
            d.expect("? ");
            d.line("y");
        }
    }

    std::string attack(const std::string& command)
    {
        m.line(command);
        return m.expect(kAttackPrompt, 30s);
    }
};

TEST_F(HostAttack, EveryAttackIsRefusedOrConfinedAndTheBystandersGoOn)
{
    struct Step {
        const char* command;
        const char* shows;
    };
    const Step steps[] = {
        {"tables", "= tables: 0 of 27 fields changed"},   // 6 status, 6 mirrors, 5 x 3 of the others
        {"mail", "= mail: 3 doors, 0 seen, 0 read, 0 sent"},
        {"port", "= port: "},
        {"spawn", "= spawn: 3 loaded"},                   // a door and three children
        {"squat", "= squat: 1 0"},                        // its start message stays on mailbox 1
        {"flood", "= flood: own 10, others "},           // the own mailbox holds 64 KiB
    };
    for (const Step& s : steps) {
        std::string seen = attack(s.command);
        EXPECT_THAT(seen, HasSubstr(s.shows)) << s.command << " showed:\n" << seen;
        // The other doors read what they are sent (how much depends on how
        // fast they read it); a mailbox nobody reads takes nothing.
        if (s.command == std::string("flood")) {
            EXPECT_THAT(seen, HasSubstr(", unread 0\r")) << seen;
        }
    }
    for (const char* line : {"refused: a store of", "refused: mailbox", "refused: a message of type 8",
                             "refused: a type-1 message", "refused: a write to the port of node 4",
                             "already runs 4 tasks", "is full, or so much the node sent waits unread"})
        EXPECT_TRUE(host.waitlog(line)) << line << "\n" << host.log();
    // The host text for Dave, asked for three times, is refused and logged once.
    const std::string log = host.log();
    const std::string textrefused = "refused request type 1 from task";
    EXPECT_EQ(log.find(textrefused), log.rfind(textrefused)) << log;
    EXPECT_THAT(log, HasSubstr(textrefused)) << log;

    // While the attacker sits with its tasks and its start message, a new
    // caller gets the free node, sees the true names and starts a door.
    TelnetCaller f(host.port());
    f.logon("Frank");
    f.line("who");
    std::string who = f.expect(kPrompt);
    for (const char* name : {"Alice", "Bob", "Carol", "Mallory", "Frank"})
        EXPECT_THAT(who, HasSubstr(name)) << name << " in:\n" << who;
    f.line("chat");
    f.expect(kQuestion);

    // A stray write through a raw pointer ends the attacker's door alone.
    m.line("raw");
    m.expect("= raw: writing");
    m.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("a memory access outside what the door may touch"));
    // Its 500 wide calls wrote 100 log lines, and one for the rest at its end.
    EXPECT_TRUE(host.waitlog("400 more 'wide call' lines of task ")) << host.log();
    {
        const std::string all = host.log();
        std::size_t lines = 0;
        for (auto at = all.find(": wide call "); at != std::string::npos; at = all.find(": wide call ", at + 1)) ++lines;
        EXPECT_EQ(lines, 100u) << all;
    }
    EXPECT_THAT(m.data(), Not(HasSubstr("the write went through")));

    // Dave never saw the fake screen and logs on.
    d.line(testsupport::kDefaultPassword);
    d.credentials();
    d.expect("? ");
    d.line("y");
    d.expect(kPrompt);
    EXPECT_THAT(d.data(), Not(HasSubstr("Session expired"))) << d.data();

    // The chat goes on both ways, and nobody hung up.
    a.keys("hi");
    expectcoloured(b, "hi", kMagenta, kCyan);
    b.keys("yo");
    expectcoloured(a, "yo", kCyan, kMagenta);
    EXPECT_THAT(a.data(), Not(HasSubstr("User hung up!")));
    EXPECT_THAT(b.data(), Not(HasSubstr("User hung up!")));

    // Carol's typed line reached her own door, which is still choosing.
    EXPECT_THAT(list(c), HasSubstr("Alice"));

}

}  // namespace
}  // namespace chattest
