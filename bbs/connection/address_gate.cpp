#include "bbs/connection/address_gate.h"

#include <algorithm>

#include "bbs/connection/connection_texts.h"

namespace bbs {

struct AddressGate::Pass::State {
    struct Entry {
        int open = 0;                   // connections now
        double tokens = kConnectBurst;  // new connections it may still open at once
        Clock::time_point filled;       // when the tokens were last counted up
    };
    struct Waiting {
        std::uint64_t id;
        std::string address;
        std::function<void()> evict;
    };
    int limit;
    bool loopback;
    Now now;
    std::size_t pendingmax;
    std::map<std::string, Entry> entries;
    std::list<Waiting> pending;                  // oldest first
    std::map<std::string, std::size_t> held;     // pending connections per address
    std::uint64_t nextid = 1;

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
    // Takes the pool's entry out; false when it was not (or no longer) there.
    bool leave(std::uint64_t id)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [id](const Waiting& w) { return w.id == id; });
        if (it == pending.end()) return false;
        drop(it);
        return true;
    }
    std::function<void()> drop(std::list<Waiting>::iterator it)
    {
        auto h = held.find(it->address);
        if (h != held.end() && --h->second == 0) held.erase(h);
        auto evict = std::move(it->evict);
        pending.erase(it);
        return evict;
    }
    // The oldest pending connection of the address holding the most of the
    // pool (of those holding equally many, the one whose oldest came first).
    void makeroom()
    {
        std::size_t most = 0;
        for (const auto& [address, n] : held) most = std::max(most, n);
        auto victim = std::find_if(pending.begin(), pending.end(), [&](const Waiting& w) { return held[w.address] == most; });
        if (victim == pending.end()) return;
        auto evict = drop(victim);
        if (evict) evict();
    }
};

AddressGate::AddressGate(int limit, bool loopback, Now now, std::size_t pending)
    : state_(std::make_shared<Pass::State>(Pass::State{limit, loopback, std::move(now), std::max<std::size_t>(pending, 1), {}, {}, {}, 1}))
{
}

AddressGate::Pass& AddressGate::Pass::operator=(Pass&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
        id_ = other.id_;
    }
    return *this;
}

void AddressGate::Pass::onevict(std::function<void()> evict)
{
    if (!state_) return;
    for (auto& w : state_->pending)
        if (w.id == id_) w.evict = std::move(evict);
}

void AddressGate::Pass::settle()
{
    if (state_) state_->leave(id_);
}

bool AddressGate::Pass::pending() const
{
    return state_ && std::any_of(state_->pending.begin(), state_->pending.end(), [this](const auto& w) { return w.id == id_; });
}

void AddressGate::Pass::release()
{
    if (!state_) return;
    state_->leave(id_);
    if (!key_.empty()) {
        auto it = state_->entries.find(key_);
        if (it != state_->entries.end() && it->second.open > 0) --it->second.open;
        state_->forget(key_, state_->now());
    }
    state_.reset();
}

std::variant<AddressGate::Pass, std::string> AddressGate::admit(const asio::ip::address& address)
{
    auto a = address;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    Pass::State& s = *state_;
    std::string address_text = a.to_string();
    std::string key;
    if (s.limit > 0 && (!a.is_loopback() || s.loopback)) {
        auto t = s.now();
        // Prune what has gone quiet, now and then, so many one-off callers do not grow the map.
        if (s.entries.size() > 1024) {
            for (auto it = s.entries.begin(); it != s.entries.end();) {
                s.refill(it->second, t);
                it = it->second.open == 0 && it->second.tokens >= kConnectBurst ? s.entries.erase(it) : std::next(it);
            }
        }
        auto [it, fresh] = s.entries.try_emplace(address_text);
        Pass::State::Entry& e = it->second;
        if (fresh) e.filled = t;
        s.refill(e, t);
        if (e.open >= s.limit) {
            ++refusedopen_;
            return std::string(kTooManyFromAddress);
        }
        if (e.tokens < 1) {
            ++refusedrate_;
            return std::string(kTooManyNewFromAddress);
        }
        e.tokens -= 1;
        ++e.open;
        key = address_text;
    }
    // The shared state stays alive through the eviction (its call may drop
    // passes of its own).
    auto keep = state_;
    while (s.pending.size() >= s.pendingmax) s.makeroom();
    std::uint64_t id = s.nextid++;
    s.pending.push_back({id, address_text, {}});
    ++s.held[address_text];
    return Pass(state_, std::move(key), id);
}

std::size_t AddressGate::pending() const { return state_->pending.size(); }

std::string AddressGate::addressof(const std::string& peer)
{
    if (peer.starts_with('[')) {
        auto close = peer.find(']');
        return close == std::string::npos ? peer : peer.substr(1, close - 1);
    }
    auto colon = peer.find(':');
    if (colon == std::string::npos || peer.find(':', colon + 1) != std::string::npos) return peer;
    return peer.substr(0, colon);
}

}  // namespace bbs
