#include "tests/e2e/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/e2e/e2e.h"

extern char** environ;

namespace webtest {

std::string jsonstring(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool Browser::available(std::string& why)
{
    if (access(ORVANE_BROWSER, X_OK) != 0) why = "no browser at " ORVANE_BROWSER;
    else if (access(ORVANE_NODE, X_OK) != 0) why = "no node at " ORVANE_NODE;
    else if (!std::filesystem::exists(ORVANE_NPM_DIR "/node_modules/puppeteer-core"))
        why = "puppeteer-core is not installed in " ORVANE_NPM_DIR;
    return why.empty();
}

Browser::Browser(std::vector<std::string> extra)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = ORVANE_SOURCE_DIR "/tests/e2e/browser_driver.mjs";
    std::vector<std::string> args = {ORVANE_NODE, script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"ORVANE_NPM_DIR=" ORVANE_NPM_DIR, "ORVANE_BROWSER=" ORVANE_BROWSER};
    for (auto& e : extra) env.push_back(std::move(e));
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ORVANE_")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
    to_ = in[1];
    from_ = out[0];
}

Browser::~Browser()
{
    if (pid_ > 0) {
        command("quit", "", std::chrono::seconds(10));
        close(to_);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            pollfd p{from_, POLLIN, 0};
            poll(&p, 1, 50);  // the driver's output, or its end
            char buf[256];
            if (p.revents && read(from_, buf, sizeof buf) <= 0) {
                waitpid(pid_, &status, 0);
                break;
            }
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    close(from_);
}

std::string Browser::run(const std::string& op, std::string_view arg, std::chrono::seconds limit)
{
    auto [ok, value] = command(op, arg, limit);
    if (!ok) ADD_FAILURE() << op << " " << jsonstring(arg) << " failed: " << value;
    return ok ? value : std::string();
}

std::pair<bool, std::string> Browser::command(const std::string& op, std::string_view arg, std::chrono::seconds limit)
{
    std::string line = op + " " + jsonstring(arg) + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {false, "the driver is gone"};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string answer = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (answer.starts_with("ok ")) return {true, answer.substr(3)};
            return {false, answer};
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {false, "no answer in time"};
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(from_, chunk, sizeof chunk);
        if (n <= 0) return {false, "the driver ended: " + buf_};
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
}

// From the page's first question to the main prompt, registering `name`.
void weblogon(Browser& web, const std::string& name)
{
    web.run("expect", "Name: ");
    web.run("type", name + "\r");
    web.run("expect", "egister");
    web.run("expect", "? ");
    web.run("type", "y\r");
    for (int i = 0; i < 2; ++i) {
        web.run("expect", "Password: ");  // and "Again"
        web.run("type", std::string(testsupport::kDefaultPassword) + "\r");
    }
    // The page's terminal takes ANSI: the caller is not asked.
    EXPECT_THAT(web.run("expect", std::string(kPrompt)), ::testing::Not(::testing::HasSubstr("ANSI")));
}

}  // namespace webtest
