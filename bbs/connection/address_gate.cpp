#include "bbs/connection/address_gate.h"

#include <algorithm>
#include <optional>
#include <tuple>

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
        std::string network;
        Clock::time_point came;
        std::optional<Clock::time_point> progress;  // the last, when it showed any
        bool seated = false;                        // on a node
        std::function<void()> evict;
    };
    int limit;
    bool loopback;
    Now now;
    std::size_t pendingmax;
    NetworkBits networks;
    std::map<std::string, Entry> entries;
    std::list<Waiting> pending;                  // oldest first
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
    Waiting* find(std::uint64_t id)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [id](const Waiting& w) { return w.id == id; });
        return it == pending.end() ? nullptr : &*it;
    }
    // Takes the pool's entry out; false when it was not (or no longer) there.
    bool leave(std::uint64_t id)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [id](const Waiting& w) { return w.id == id; });
        if (it == pending.end()) return false;
        pending.erase(it);
        return true;
    }
    // How readily a connection gives way: 0 never showed progress, 1 its
    // grace is over, 2 still within it; a lower one goes first.
    int standing(const Waiting& w, Clock::time_point t) const
    {
        if (!w.progress) return 0;
        return t - *w.progress >= kProgressGrace ? 1 : 2;
    }
    // The one of the pool (or of those seated, when `seated`) to give way:
    // the lowest standing first (2 only when `signedin`), then the network
    // holding the most of them, its address holding the most, the oldest.
    std::list<Waiting>::iterator choose(bool seated, bool signedin)
    {
        const auto t = now();
        std::map<std::string, std::size_t> bynetwork, byaddress;
        for (const auto& w : pending)
            if (!seated || w.seated) {
                ++bynetwork[w.network];
                ++byaddress[w.address];
            }
        auto best = pending.end();
        std::tuple<int, std::size_t, std::size_t> bestrank{};
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (seated && !it->seated) continue;
            const int st = standing(*it, t);
            if (st == 2 && !signedin) continue;
            // Lower is sooner: the standing, then the most held (negated).
            std::tuple<int, std::size_t, std::size_t> rank{st, ~bynetwork[it->network], ~byaddress[it->address]};
            if (best == pending.end() || rank < bestrank) {  // strict: of equals, the oldest stays chosen
                best = it;
                bestrank = rank;
            }
        }
        return best;
    }
};

AddressGate::AddressGate(int limit, bool loopback, Now now, std::size_t pending, NetworkBits networks)
    : state_(std::make_shared<Pass::State>(
          Pass::State{limit, loopback, std::move(now), std::max<std::size_t>(pending, 1), networks, {}, {}, 1}))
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

void AddressGate::Pass::seated()
{
    if (!state_) return;
    if (auto* w = state_->find(id_)) w->seated = true;
}

AddressGate::Mark AddressGate::Pass::mark() const { return Mark(state_, id_); }

void AddressGate::Mark::progress() const
{
    auto state = std::static_pointer_cast<Pass::State>(state_.lock());
    if (!state) return;
    if (auto* w = state->find(id_)) w->progress = state->now();
}

void AddressGate::Mark::passed() const
{
    if (auto state = std::static_pointer_cast<Pass::State>(state_.lock())) state->leave(id_);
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
    while (s.pending.size() >= s.pendingmax) {
        auto victim = s.choose(false, false);
        if (victim == s.pending.end()) {
            // Every one of them is within its grace: this one waits its turn.
            if (!key.empty()) --s.entries[key].open;
            return std::string(kDroppedForNewer);
        }
        auto evict = std::move(victim->evict);
        s.pending.erase(victim);
        if (evict) evict();
    }
    std::uint64_t id = s.nextid++;
    s.pending.push_back({id, address_text, networkof(a, s.networks), s.now(), {}, false, {}});
    return Pass(state_, std::move(key), id);
}

std::uint64_t AddressGate::victim(bool signedin) const
{
    auto it = state_->choose(true, signedin);
    return it == state_->pending.end() ? 0 : it->id;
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
