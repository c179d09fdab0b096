// The host's command line, parsed in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "bbs/options.h"

using ::testing::HasSubstr;

namespace bbs {
namespace {

// The tests hand argument lists to parseoptions through this wrapper and check the ParseResult
// that comes back: options on success, one error line on failure, or a help or version flag
// without options. One table drives the accepted spellings and another the refused ones; the
// remaining tests read usage() and versiontext() as plain text. A list holds no program name, so
// its first element is already an option. Each case is parsed afresh and no state passes between
// them.
ParseResult parse(std::vector<std::string> args) { return parseoptions(args); }

TEST(Options, DefaultsWithoutArguments)
{
    auto r = parse({});
    // Ends the test before the lines below dereference options, and prints the parser's own error
    // as the reason.
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->address, "127.0.0.1");
    EXPECT_EQ(r.options->port, 2323);
    EXPECT_EQ(r.options->nodes, 4);
    EXPECT_EQ(r.options->datadir, "data");
    EXPECT_TRUE(r.options->logfile.empty());
    EXPECT_FALSE(r.options->traceports);
    EXPECT_FALSE(r.help);
    EXPECT_FALSE(r.version);
}

// Both spellings of every kind of value land in the same field.
TEST(Options, ValueAfterASpaceOrAnEqualsSign)
{
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Options&)> check;
    };
    const std::vector<Case> cases = {
        {{"--nodes", "3"}, [](const Options& o) { EXPECT_EQ(o.nodes, 3); }},
        {{"--nodes=3"}, [](const Options& o) { EXPECT_EQ(o.nodes, 3); }},
        {{"--listen=0.0.0.0:23"}, [](const Options& o) {
             EXPECT_EQ(o.address, "0.0.0.0");
             EXPECT_EQ(o.port, 23);
         }},
        {{"--listen", "127.0.0.2:0"}, [](const Options& o) {
             EXPECT_EQ(o.address, "127.0.0.2");
             EXPECT_EQ(o.port, 0);
         }},
        {{"--data=/srv/bbs"}, [](const Options& o) { EXPECT_EQ(o.datadir, "/srv/bbs"); }},
        // A port alone is on the loopback address.
        {{"--metrics", "9100"}, [](const Options& o) {
             EXPECT_EQ(o.metricsaddress, "127.0.0.1");
             EXPECT_EQ(o.metricsport, 9100);
         }},
        {{"--metrics=0.0.0.0:9100"}, [](const Options& o) {
             EXPECT_EQ(o.metricsaddress, "0.0.0.0");
             EXPECT_EQ(o.metricsport, 9100);
         }},
        {{"--web=0.0.0.0:443", "--web-cert", "/etc/tls/fullchain.pem", "--web-key=/etc/tls/privkey.pem"},
         [](const Options& o) {
             EXPECT_EQ(o.webcert, "/etc/tls/fullchain.pem");
             EXPECT_EQ(o.webkey, "/etc/tls/privkey.pem");
         }},
        {{"--data-dir", "/srv/bbs"}, [](const Options& o) { EXPECT_EQ(o.datadir, "/srv/bbs"); }},
        {{"--data-dir=/srv/bbs"}, [](const Options& o) { EXPECT_EQ(o.datadir, "/srv/bbs"); }},
        {{"--name=Night Owl=BBS"}, [](const Options& o) { EXPECT_EQ(o.bbsname, "Night Owl=BBS"); }},
        {{"--name", "--not-an-option"}, [](const Options& o) { EXPECT_EQ(o.bbsname, "--not-an-option"); }},
        {{"--door=/opt/chat", "--door-dir=/opt"}, [](const Options& o) {
             EXPECT_EQ(o.door, "/opt/chat");
             EXPECT_EQ(o.doordir, "/opt");
         }},
        {{"--resignal=5", "--idle-timeout", "60"}, [](const Options& o) {
             EXPECT_EQ(o.resignal, 5);
             EXPECT_EQ(o.idletimeout, 60);
         }},
        {{"--password-cost=min"}, [](const Options& o) { EXPECT_EQ(o.passwordcost, HashCost::minimal); }},
        {{"--add-user=Sysop"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::add);
             EXPECT_EQ(o.sysopname, "Sysop");
         }},
        {{"--set-password", "Anna"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::setpassword);
             EXPECT_EQ(o.sysopname, "Anna");
         }},
        {{"--delete-user=Bj\xc3\xb6rn"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::remove);
             EXPECT_EQ(o.sysopname, "Bj\xc3\xb6rn");  // as the shell gave it
         }},
        {{"--list-users"}, [](const Options& o) { EXPECT_EQ(o.sysop, SysopCommand::Action::list); }},
        // Two values: the second is the next argument, in either form.
        {{"--add-key", "Anna", "/home/anna/.ssh/id_ed25519.pub"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::addkey);
             EXPECT_EQ(o.sysopname, "Anna");
             EXPECT_EQ(o.sysopargument, "/home/anna/.ssh/id_ed25519.pub");
         }},
        {{"--remove-key=Anna", "SHA256:abc", "--nodes", "2"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::removekey);
             EXPECT_EQ(o.sysopname, "Anna");
             EXPECT_EQ(o.sysopargument, "SHA256:abc");
             EXPECT_EQ(o.nodes, 2);
         }},
        {{"--list-keys", "Anna"}, [](const Options& o) {
             EXPECT_EQ(o.sysop, SysopCommand::Action::listkeys);
             EXPECT_EQ(o.sysopname, "Anna");
         }},
        {{}, [](const Options& o) {
             EXPECT_FALSE(o.sysop);
             EXPECT_EQ(o.minpassword, 8);
         }},
        {{"--min-password=12"}, [](const Options& o) { EXPECT_EQ(o.minpassword, 12); }},
        {{"--log=/var/log/orvane.log"}, [](const Options& o) { EXPECT_EQ(o.logfile, "/var/log/orvane.log"); }},
        {{"--nodes=2", "--nodes=5"}, [](const Options& o) { EXPECT_EQ(o.nodes, 5); }},
        {{"--trace-ports", "--nodes=2"}, [](const Options& o) {
             EXPECT_TRUE(o.traceports);
             EXPECT_EQ(o.nodes, 2);
         }},
        {{}, [](const Options& o) {
             EXPECT_EQ(o.registrationsperhour, 10);
             EXPECT_FALSE(o.limitregistrationsloopback);
             EXPECT_EQ(o.ipv4network, 24);
             EXPECT_EQ(o.ipv6network, 64);
         }},
        {{"--registrations-per-hour=0", "--ipv4-network", "32", "--ipv6-network=48"}, [](const Options& o) {
             EXPECT_EQ(o.registrationsperhour, 0);
             EXPECT_TRUE(o.limitregistrationsloopback);
             EXPECT_EQ(o.ipv4network, 32);
             EXPECT_EQ(o.ipv6network, 48);
         }},
        {{"--door-sandbox=require"}, [](const Options& o) { EXPECT_EQ(o.doorsandbox, SandboxMode::require); }},
        {{"--door-sandbox", "off"}, [](const Options& o) { EXPECT_EQ(o.doorsandbox, SandboxMode::off); }},
        {{"--door-path=/opt/games", "--door-path", "/usr/local/bin/x"}, [](const Options& o) {
             EXPECT_EQ(o.doorpaths, (std::vector<std::filesystem::path>{"/opt/games", "/usr/local/bin/x"}));
             EXPECT_EQ(o.doorsandbox, SandboxMode::on);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = parse(c.args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_TRUE(r.error.empty());
        c.check(*r.options);
    }
}

TEST(Options, HelpAndVersion)
{
    // The last list shows that --help also wins after a valid option: the --nodes=2 before it
    // yields no options.
    for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--nodes=2", "--help"}}) {
        auto r = parse(args);
        EXPECT_TRUE(r.help);
        EXPECT_FALSE(r.options);
    }
    auto v = parse({"--version"});
    EXPECT_TRUE(v.version);
    EXPECT_FALSE(v.options);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins with "orvane ".
    EXPECT_EQ(versiontext().rfind("orvane ", 0), 0u);
    EXPECT_THAT(usage(), HasSubstr("each caller (telnet, SSH, browser) is a node"));
    // The prefix "orvane " is 7 characters long, so a longer text has something after it.
    EXPECT_GT(versiontext().size(), 7u);
}

// Every error is one line that names the option and the value it got.
TEST(Options, ErrorsNameTheOptionAndTheValue)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--nodes", "0"}, "--nodes wants a number from 1 to 64, not '0'"},
        {{"--nodes=65"}, "--nodes wants a number from 1 to 64, not '65'"},
        {{"--nodes=3x"}, "--nodes wants a number from 1 to 64, not '3x'"},
        {{"--nodes"}, "--nodes needs a value (N)"},
        {{"--nodes="}, "--nodes needs a value (N), not ''"},
        {{"--listen", "localhost:23"}, "--listen wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not 'localhost:23'"},
        {{"--listen=127.0.0.1"}, "--listen wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not '127.0.0.1'"},
        {{"--listen=127.0.0.1:65536"},
         "--listen wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not '127.0.0.1:65536'"},
        {{"--resignal=0"}, "--resignal wants seconds from 1 to 3600, not '0'"},
        {{"--idle-timeout", "-5"}, "--idle-timeout wants seconds from 1 to 86400, not '-5'"},
        {{"--password-cost=max"}, "--password-cost wants interactive or min, not 'max'"},
        {{"--registrations-per-hour=-1"}, "--registrations-per-hour wants a number from 0 to 100000, not '-1'"},
        {{"--ipv4-network=0"}, "--ipv4-network wants a number from 1 to 32, not '0'"},
        {{"--ipv6-network=129"}, "--ipv6-network wants a number from 1 to 128, not '129'"},
        {{"--door-sandbox=maybe"}, "--door-sandbox wants on, require or off, not 'maybe'"},
        {{"--door-path=games"}, "--door-path wants an absolute path, not 'games'"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (orvane --help lists them)"},
        {{"--frobnicate=3"}, "unknown option '--frobnicate' (orvane --help lists them)"},
        {{"nodes"}, "unexpected argument 'nodes': orvane takes only options (orvane --help lists them)"},
        {{"--version=2"}, "--version takes no value, not '2'"},
        // What follows --version or --help is read too, not passed over.
        {{"--version", "extra"}, "unexpected argument 'extra': orvane takes only options (orvane --help lists them)"},
        {{"--help", "--nodes=0"}, "--nodes wants a number from 1 to 64, not '0'"},
        {{"--add-user=A", "--delete-user=B"},
         "give one of --add-user, --set-password, --delete-user, --grant-sysop, --revoke-sysop, --list-users, --add-key, --remove-key and --list-keys at a time"},
        {{"--list-users", "--set-password", "B"},
         "give one of --add-user, --set-password, --delete-user, --grant-sysop, --revoke-sysop, --list-users, --add-key, --remove-key and --list-keys at a time"},
        {{"--grant-sysop=A", "--revoke-sysop=A"},
         "give one of --add-user, --set-password, --delete-user, --grant-sysop, --revoke-sysop, --list-users, --add-key, --remove-key and --list-keys at a time"},
        {{"--registration=maybe"}, "--registration wants open or closed, not 'maybe'"},
        {{"--min-password=0"}, "--min-password wants a number from 1 to 64, not '0'"},
        {{"--trace-ports=yes"}, "--trace-ports takes no value, not 'yes'"},
        {{"--data"}, "--data needs a value (DIR)"},
        {{"--metrics=host:9100"}, "--metrics wants ADDR:PORT or PORT, with an IPv4 address and a port 0 to 65535, not 'host:9100'"},
        {{"--metrics=70000"}, "--metrics wants ADDR:PORT or PORT, with an IPv4 address and a port 0 to 65535, not '70000'"},
        {{"--web=127.0.0.1:0", "--web-key=k.pem"}, "--web-key needs --web-cert"},
        {{"--web=127.0.0.1:0", "--web-cert=c.pem"}, "--web-cert needs --web-key"},
        {{"--web-cert=c.pem", "--web-key=k.pem"}, "--web-cert and --web-key need --web ADDR:PORT"},
        {{"--add-key", "Anna"}, "--add-key needs two values (NAME FILE)"},
        {{"--remove-key=Anna"}, "--remove-key needs two values (NAME FINGERPRINT)"},
        {{"--add-key", "Anna", ""}, "--add-key needs two values (NAME FILE)"},
        {{"--list-keys=A", "--add-key", "B", "f"},
         "give one of --add-user, --set-password, --delete-user, --grant-sysop, --revoke-sysop, --list-users, --add-key, --remove-key and --list-keys at a time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = parse(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_FALSE(r.help);
        EXPECT_FALSE(r.version);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

TEST(Options, HelpFitsEightyColumnsAndListsEveryGroupAndOption)
{
    std::string text = usage();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    for (const char* group : {"Connections:", "Doors:", "Users:", "Limits:"})
        EXPECT_THAT(text, HasSubstr(std::string("\n") + group + "\n")) << group;
    for (const char* option : {"--listen ADDR:PORT", "--nodes N", "--door [NAME=]PATH", "--door-info NAME=TEXT", "--door-dir DIR", "--data DIR",
                               "--data-dir", "--name TEXT", "--resignal SECONDS", "--idle-timeout SECONDS",
                               "--password-cost", "--add-user NAME", "--set-password NAME", "--delete-user NAME",
                               "--grant-sysop NAME", "--revoke-sysop NAME", "--registration open|closed",
                               "--list-users", "--add-key NAME FILE", "--remove-key NAME FINGERPRINT",
                               "--list-keys NAME", "--min-password N", "--log FILE", "--trace-ports", "--version", "--help"})
        EXPECT_THAT(text, HasSubstr(option)) << option;
}

// The help column lines up: every description, and every line it wraps onto,
// starts in one column.
TEST(Options, HelpDescriptionsStartInOneColumn)
{
    std::istringstream lines(usage());
    std::string line;
    // 0 means no description seen yet. It cannot be a real column, because the lines examined
    // start with two spaces.
    std::size_t column = 0;
    while (std::getline(lines, line)) {
        // Headings and other unindented lines have no description column.
        if (!line.starts_with("  ")) continue;
        std::size_t from = 0;
        if (line.starts_with("  --")) {
            // The search starts past the indent and wants two spaces, so the single space before a
            // value name is not taken for the gap. In "  --nodes N    text" the gap is found at 11
            // and the text at 15.
            from = line.find("  ", 2);
            if (from == std::string::npos) continue;  // a long option: its text starts on the next line
        }
        // On a wrapped line from is still 0, so this skips the whole indent instead of the gap
        // after an option.
        std::size_t text = line.find_first_not_of(' ', from);
        if (column == 0) column = text;
        EXPECT_EQ(text, column) << line;
    }
    // Without this the test would pass on a help text in which no description was found.
    EXPECT_GT(column, 0u);
}

// --door PATH is the chat door; NAME=PATH (a door's name before the '=') one
// more; --door-info goes with a name.
TEST(Options, DoorsByNameAndByPath)
{
    auto r = parse({"--door", "/opt/chat", "--door", "greeter=/opt/greeter", "--door=trivia-2=/opt/a=b", "--door",
                    "/opt/x=y", "--door-info", "greeter=Says hello=hi"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->door, "/opt/x=y");  // no door's name before the '=': a path
    ASSERT_EQ(r.options->doors.size(), 2u);
    EXPECT_EQ(r.options->doors[0].name, "greeter");
    EXPECT_EQ(r.options->doors[0].path, "/opt/greeter");
    EXPECT_EQ(r.options->doors[1].name, "trivia-2");
    EXPECT_EQ(r.options->doors[1].path, "/opt/a=b");
    ASSERT_EQ(r.options->doorinfo.size(), 1u);
    EXPECT_EQ(r.options->doorinfo[0].second, "Says hello=hi");
    EXPECT_EQ(parse({"--door", "chat=/opt/mychat"}).options->door, "/opt/mychat");
    EXPECT_TRUE(parse({"--door", "Greeter=/opt/g"}).options->doors.empty());  // not a name: the chat door's path

    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--door", "a=/x", "--door", "a=/y"}, "--door wants PATH or NAME=PATH, not 'a=/y'"},
        {{"--door", "a="}, "--door wants PATH or NAME=PATH, not 'a='"},
        {{"--door-info", "no name"}, "--door-info wants NAME=TEXT with a door's NAME, not 'no name'"},
    };
    for (const auto& [args, error] : refused) EXPECT_EQ(parse(args).error, error);
}

}  // namespace
}  // namespace bbs
