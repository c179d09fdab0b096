/*
 * Keeps failure counts and end-of-wait times in one map, where prefixes hold address keys and name
 * keys apart. A failed try raises both of its keys and a wait looks at both, the later time
 * deciding. Old entries go when find meets them or when prune makes room for a new key. The map
 * has no lock, so calls must not overlap.
 */
#include "bbs/users/failure_throttle.h"

#include <algorithm>

#include "bbs/users/username.h"

namespace bbs {

FailureThrottle::FailureThrottle(ms first, ms most, Now now) : first_(first), most_(std::max(first, most)), now_(std::move(now)) {}

std::string FailureThrottle::namekey(std::string_view name)
{
    return "n " + foldname(name);
}

FailureThrottle::Entry* FailureThrottle::find(const std::string& key, Clock::time_point t)
{
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // Counted from the end of the last wait, not from the failure; during a wait the difference is
    // negative.
    if (t - it->second.notbefore >= kForgetAfter) {
        entries_.erase(it);
        return nullptr;
    }
    return &it->second;
}

FailureThrottle::ms FailureThrottle::wait(std::string_view address, std::string_view name)
{
    auto t = now_();
    Clock::time_point until = t;
    for (const auto& key : {addresskey(address), namekey(name)})
        if (Entry* e = find(key, t)) until = std::max(until, e->notbefore);
    // Rounded up, so that 0.4 ms still to go gives 1 ms and not 0.
    return std::chrono::ceil<ms>(until - t);
}

FailureThrottle::Clock::time_point FailureThrottle::fail(const std::string& key, Clock::time_point t)
{
    Entry* e = find(key, t);
    if (!e) {
        // Room is made before the insertion, which keeps the map within kThrottleKeysKept entries.
        prune(t);
        e = &entries_[key];
        e->notbefore = t;
    }
    ++e->failures;
    ms delay = most_;
    // With first 1000 and most 30000, failures one to five give 1000 to 16000 and the sixth,
    // 32000, is cut to 30000. The limit of 30 keeps the shift in range however high the count
    // climbs.
    if (e->failures <= 30) delay = std::min<ms>(most_, first_ * (1LL << (e->failures - 1)));
    // Failures that come together (several connections) add up, but never
    // past one longest wait from now.
    e->notbefore = std::min(std::max(t, e->notbefore) + delay, t + most_);
    return e->notbefore;
}

FailureThrottle::ms FailureThrottle::failed(std::string_view address, std::string_view name)
{
    auto t = now_();
    auto until = std::max(fail(addresskey(address), t), fail(namekey(name), t));
    return std::chrono::ceil<ms>(until - t);
}

void FailureThrottle::succeeded(std::string_view name) { entries_.erase(namekey(name)); }

void FailureThrottle::prune(Clock::time_point t)
{
    if (entries_.size() < kThrottleKeysKept) return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = t - it->second.notbefore >= kForgetAfter ? entries_.erase(it) : std::next(it);
    // Still full: the key whose wait ended longest ago goes.
    while (entries_.size() >= kThrottleKeysKept) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.notbefore < b.second.notbefore; });
        entries_.erase(oldest);
    }
}

}  // namespace bbs
