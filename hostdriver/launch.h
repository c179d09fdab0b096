// Starting the real `orvane` as a child process, shared by the end-to-end
// tests and the benchmark: the program runs with standard output on a pipe,
// read until the lines that say where it listens have come, and standard
// error on a pipe the caller keeps reading (or on /dev/null).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hostdriver {

struct Launch {
    std::vector<std::string> args;   // args[0] is the program
    std::size_t lines = 1;           // stdout lines to wait for ("listening on …" and the like)
    bool keepstderr = true;          // false: stderr goes to /dev/null
    // Where the host stands apart from its starter: a process group of its own
    // (as a shell starts a job), or a session of its own (as a service manager
    // starts it, which the scheduler weighs apart).
    enum class Apart { Group, Session } apart = Apart::Group;
    std::chrono::milliseconds within{10000};
    std::vector<int> inherit;        // descriptors the program keeps, at the same numbers
    std::vector<std::string> env;    // "NAME=value" over the starter's own environment
};

struct Launched {
    pid_t pid = -1;
    int errfd = -1;       // non-blocking; the caller closes it
    std::string out;      // what stdout said before the lines came (or the time ran out)
};

// Throws std::runtime_error when the program cannot be started.
Launched launch(const Launch& l);

// The port of the "ADDR:PORT" that follows `tag` in `text`, 0 when `tag` is
// not there ("listening on " finds the first line's).
std::uint16_t portafter(const std::string& text, const std::string& tag);

}  // namespace hostdriver
