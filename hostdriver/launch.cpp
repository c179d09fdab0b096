#include "hostdriver/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace hostdriver {

Launched launch(const Launch& l)
{
    std::vector<std::string> args = l.args;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (l.keepstderr ? pipe2(err, O_CLOEXEC) != 0 : (err[1] = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A descriptor duplicated onto itself loses close-on-exec in the child
    // alone, so no other program this process starts meanwhile holds it.
    for (int fd : l.inherit) posix_spawn_file_actions_adddup2(&actions, fd, fd);
    std::vector<std::string> env = l.env;
    // The entries given here first: the first of a name is the one a
    // program reads.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (l.apart == Launch::Apart::Group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    } else {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    }
    Launched r;
    int rc = posix_spawn(&r.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        if (err[0] >= 0) close(err[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    if (err[0] >= 0) {
        r.errfd = err[0];
        fcntl(r.errfd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + l.within;
    auto lines = [&] { return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')); };
    while (lines() < l.lines) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    return r;
}

std::uint16_t portafter(const std::string& text, const std::string& tag)
{
    auto at = text.find(tag);
    if (at == std::string::npos) return 0;
    auto end = text.find('\n', at + tag.size());
    auto colon = text.rfind(':', end == std::string::npos ? text.size() : end);
    if (colon == std::string::npos || colon < at) return 0;
    try {
        return static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace hostdriver
