// How many new users one network may register in an hour
// (--registrations-per-hour, 10 by default; 0 for no bound), so that a
// script cannot fill the user base with names. Counted per network
// (bbs/connection/networks.h), since one party can use every address of
// its network; loopback (a local reverse proxy, the sysop's own tests) is
// free of it unless the option is given, as for --max-per-address.
//
// A registration is counted when its password is chosen, before it is
// hashed and stored, so that callers registering at once from the same
// network cannot all pass the bound together; one that fails after that
// (its name taken meanwhile) still counts.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "bbs/connection/networks.h"

namespace bbs {

// What a caller is told at the bound, as a line of its own.
inline constexpr const char* kTooManyRegistrations =
    "Too many new users from your network this hour; please try again later.";
inline constexpr int kRegistrationsPerHour = 10;

class RegistrationBound {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    RegistrationBound(int perhour, bool loopback, NetworkBits bits, Now now = Clock::now);

    // Whether a caller from `address` (as the node keeps it) may register now.
    bool open(const std::string& address);
    // Counts a registration from `address`; false (not counted) at the bound.
    bool take(const std::string& address);

private:
    // The network counted for `address`; empty when it is not held to the bound.
    std::string keyof(const std::string& address) const;
    std::deque<Clock::time_point>& times(const std::string& key, Clock::time_point t);

    int perhour_;
    bool loopback_;
    NetworkBits bits_;
    Now now_;
    std::map<std::string, std::deque<Clock::time_point>> networks_;
};

}  // namespace bbs
