// Slows repeated failed sign-ins, per address and per name. Each failure of
// a key (an address, a name) doubles the wait before that key's next answer:
// first, 2 x first, 4 x first ... up to `most`. A wait only ever holds an
// answer back: the right password after the wait logs on, so the real user is
// never locked out for longer than one such wait, however many failures an
// attacker piles up. A key that has not failed for kForgetAfter starts
// afresh; a successful sign-in clears its name (not its address: anyone can
// register a name of their own).
//
// Used by every sign-in that checks a password (the telnet logon, SSH).
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace bbs {

inline constexpr std::chrono::minutes kForgetAfter{15};
inline constexpr std::size_t kThrottleKeysKept = 4096;

class FailureThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using ms = std::chrono::milliseconds;

    FailureThrottle(ms first, ms most, Now now = Clock::now);

    // How long a try for `name` from `address` waits before it is answered.
    ms wait(std::string_view address, std::string_view name);
    // A failed try; returns how long its answer waits.
    ms failed(std::string_view address, std::string_view name);
    void succeeded(std::string_view name);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point notbefore;
    };
    Entry* find(const std::string& key, Clock::time_point t);
    Clock::time_point fail(const std::string& key, Clock::time_point t);
    void prune(Clock::time_point t);
    static std::string namekey(std::string_view name);
    static std::string addresskey(std::string_view address) { return "a " + std::string(address); }

    ms first_, most_;
    Now now_;
    std::map<std::string, Entry> entries_;
};

}  // namespace bbs
