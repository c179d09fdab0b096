#include "bbs/callers/address_gate.h"

#include <algorithm>

namespace bbs {

struct AddressGate::Pass::State {
    struct Entry {
        int open = 0;                   // connections now
        double tokens = kConnectBurst;  // new connections it may still open at once
        Clock::time_point filled;       // when the tokens were last counted up
    };
    int limit;
    bool loopback;
    Now now;
    std::map<std::string, Entry> entries;

    void refill(Entry& e, Clock::time_point t)
    {
        double gained = std::chrono::duration<double>(t - e.filled) / kConnectRefill;
        e.tokens = std::min<double>(kConnectBurst, e.tokens + gained);
        e.filled = t;
    }
    // An address with nothing open and a full bucket is forgotten, so the
    // map holds only addresses that are connected or came lately.
    void forget(const std::string& key, Clock::time_point t)
    {
        auto it = entries.find(key);
        if (it == entries.end()) return;
        refill(it->second, t);
        if (it->second.open == 0 && it->second.tokens >= kConnectBurst) entries.erase(it);
    }
};

AddressGate::AddressGate(int limit, bool loopback, Now now)
    : state_(std::make_shared<Pass::State>(Pass::State{limit, loopback, std::move(now), {}}))
{
}

AddressGate::Pass& AddressGate::Pass::operator=(Pass&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
    }
    return *this;
}

void AddressGate::Pass::release()
{
    if (!state_) return;
    auto it = state_->entries.find(key_);
    if (it != state_->entries.end() && it->second.open > 0) --it->second.open;
    state_->forget(key_, state_->now());
    state_.reset();
}

std::variant<AddressGate::Pass, std::string> AddressGate::admit(const asio::ip::address& address)
{
    auto a = address;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    Pass::State& s = *state_;
    if (s.limit <= 0 || (a.is_loopback() && !s.loopback)) return Pass{};
    std::string key = a.to_string();
    auto t = s.now();
    // Prune what has gone quiet, now and then, so many one-off callers do not grow the map.
    if (s.entries.size() > 1024) {
        for (auto it = s.entries.begin(); it != s.entries.end();) {
            s.refill(it->second, t);
            it = it->second.open == 0 && it->second.tokens >= kConnectBurst ? s.entries.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = s.entries.try_emplace(key);
    Pass::State::Entry& e = it->second;
    if (fresh) e.filled = t;
    s.refill(e, t);
    if (e.open >= s.limit) return std::string("Too many connections from your address; please close one first.");
    if (e.tokens < 1) return std::string("Too many new connections from your address; please wait a minute.");
    e.tokens -= 1;
    ++e.open;
    return Pass(state_, key);
}

std::string AddressGate::addressof(const std::string& peer)
{
    auto colon = peer.rfind(':');
    std::string a = colon == std::string::npos ? peer : peer.substr(0, colon);
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
    return a;
}

}  // namespace bbs
