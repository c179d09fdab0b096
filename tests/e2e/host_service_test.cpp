// The systemd unit the README tells a sysop to install: what it opens to the
// network, and that its command line starts the host as it stands.
#include "tests/e2e/e2e.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The unit file is read into keys and values, its ExecStart is split into options, and the tests
// check the addresses written there and then run that same command line. Each value is all that
// follows the first "=", so an ExecStart with further "=" signs stays whole. Section headers drop
// out for want of a "=", and a repeated key keeps its last value. A file that cannot be opened
// gives an empty map, which the first test stops on.
std::map<std::string, std::string> unitlines()
{
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/contrib/orvane.service");
    std::map<std::string, std::string> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The ExecStart's options, each with its value.
std::map<std::string, std::string> options(const std::string& exec)
{
    std::istringstream words(exec);
    std::string w, option;
    std::map<std::string, std::string> out;
    words >> w;  // the program
    while (words >> w) {
        if (w.rfind("--", 0) == 0) {
            option = w;
            // Entered empty at once, so an option without a value still counts as present; a
            // following word then fills it in.
            out[option];
        } else if (!option.empty()) {
            out[option] = w;
        }
    }
    return out;
}

TEST(HostService, TheUnitTakesSshAndBrowserCallersAndKeepsTelnetOnThisMachine)
{
    auto unit = unitlines();
    ASSERT_TRUE(unit.count("ExecStart")) << "contrib/orvane.service has no ExecStart";
    auto o = options(unit["ExecStart"]);
    // Presence is asserted first, because operator[] would quietly add a missing option with an
    // empty value.
    ASSERT_TRUE(o.count("--ssh")) << unit["ExecStart"];
    EXPECT_EQ(o["--ssh"], "0.0.0.0:2222");
    ASSERT_TRUE(o.count("--web")) << unit["ExecStart"];
    EXPECT_EQ(o["--web"].rfind("127.0.0.1:", 0), 0u) << "the page carries passwords in the clear: behind a TLS proxy";
    ASSERT_TRUE(o.count("--listen")) << unit["ExecStart"];
    EXPECT_EQ(o["--listen"].rfind("127.0.0.1:", 0), 0u) << "telnet carries passwords in the clear";
    ASSERT_TRUE(unit.count("LimitNOFILE"));
    EXPECT_GE(std::stol(unit["LimitNOFILE"]), 65536);
}

// The unit's own command line, with this checkout's paths and free ports:
// the host opens all three listeners and stops cleanly on SIGTERM.
TEST(HostService, TheUnitsCommandLineStartsTheHost)
{
    std::string exec = unitlines()["ExecStart"];
    char templ[] = "/tmp/orvane-unit-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(templ);
    auto replace = [&exec](const std::string& what, const std::string& with) {
        // The search resumes behind the inserted text, so a replacement that contains the pattern
        // itself cannot loop forever.
        for (auto at = exec.find(what); at != std::string::npos; at = exec.find(what, at + with.size()))
            exec.replace(at, what.size(), with);
    };
    // The longer path must go first: it begins with /opt/orvane/, and the next call would
    // otherwise send it to the source directory.
    replace("/opt/orvane/build/bin/", std::string(ORVANE_BIN_DIR) + "/");
    replace("/opt/orvane/", std::string(ORVANE_SOURCE_DIR) + "/");
    replace("/var/lib/orvane/", dir.string() + "/");
    replace("/var/log/orvane/", dir.string() + "/");
    for (const char* port : {":2222", ":8023", ":2323"}) replace(port, ":0");
    replace("0.0.0.0:", "127.0.0.1:");
    // The shell prints its own pid, and exec then puts the host in its place under the same pid,
    // so the SIGTERM below reaches the host itself.
    FILE* p = popen(("echo $$; exec " + exec + " --password-cost min 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    const pid_t pid = std::stoi(line);
    // Reading stops at the ssh line, so the other two listeners must be announced before it. If
    // the host ends early, fgets fails and the checks show what was read.
    std::string out;
    while (out.find("ssh listening on") == std::string::npos && fgets(line, sizeof line, p)) out += line;
    EXPECT_THAT(out, HasSubstr("listening on 127.0.0.1:")) << out;
    EXPECT_THAT(out, HasSubstr("web listening on http://127.0.0.1:")) << out;
    EXPECT_THAT(out, HasSubstr("ssh listening on 127.0.0.1:")) << out;
    kill(pid, SIGTERM);
    // pclose waits for the host to end. A host killed by the signal, instead of exiting with 0,
    // fails WIFEXITED.
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "ssh_host_ed25519_key"));
    std::filesystem::remove_all(dir);
}

}  // namespace
