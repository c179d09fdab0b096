// Who may open a connection: at most so many at once from one address, and
// new ones from an address at a small rate (a bucket of kConnectBurst that
// refills one every kConnectRefill), so that one address can neither hold
// every node nor reconnect to guess passwords at full speed. Every kind of
// connection (telnet, SSH, a browser's call) asks here with the caller's
// address before it takes a node, and keeps the Pass as long as the
// connection lives.
//
// The pending pool: connections that have not logged on yet, of every kind,
// are at most `pending` host-wide. When the pool is full, or a caller finds
// no free node (Callers asks victim() for one on a node), one of them gives
// way to the newcomer (its owner's evict call closes it), chosen so that
// silent connections cannot crowd out callers:
//   - first those that never showed progress, then those whose last
//     progress is more than kProgressGrace ago; one still within its grace
//     gives way only to a caller who has signed in already (an SSH caller
//     with the right password), so the board keeps room for those;
//   - of these, the oldest connection of the network holding the most of
//     the pool (or of the nodes), and within it of the address holding the
//     most (networks: bbs/connection/networks.h).
// Progress is what a silent holder does not do: the client speaking its
// protocol (an SSH key exchange, a telnet client's window size or its
// terminal's answer to the cursor report, a page's first message), the
// caller's first key, and each answer at the logon (a name, a password, a
// registration's answers). With none able to give way, the newcomer is
// turned away instead.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "bbs/connection/networks.h"
#include "bbs/asio.h"

namespace bbs {

inline constexpr int kConnectBurst = 10;
inline constexpr std::chrono::seconds kConnectRefill{6};   // 10 a minute once the burst is used
inline constexpr std::size_t kPendingMax = 32;              // connections not logged on yet, host-wide
inline constexpr std::chrono::seconds kProgressGrace{30};   // a connection that showed progress is kept this long

class AddressGate {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // limit: connections at once per address (0: neither a limit nor a rate);
    // loopback: whether 127.0.0.0/8 and ::1 are held to it as well; pending:
    // the pool of connections not logged on yet (every address, loopback too).
    AddressGate(int limit, bool loopback, Now now = Clock::now, std::size_t pending = kPendingMax,
                NetworkBits networks = {});

    // What a connection shows of itself, from wherever it is (the pass may
    // have moved on, from the transport to a node): progress, or that the
    // caller passed the password (it leaves the pool: settled). Does nothing
    // once the connection has gone.
    class Mark {
    public:
        Mark() = default;
        void progress() const;
        void passed() const;

    private:
        friend class AddressGate;
        Mark(std::weak_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };

    // A connection's place in its address's count and in the pending pool,
    // given back when it goes.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { release(); }

        // How to close this connection when the pool drops it for a newer one
        // (called at most once, from inside a later admit()).
        void onevict(std::function<void()> evict);
        // Logged on: the connection leaves the pending pool (and can no longer
        // be dropped for another); it keeps its place in the address's count.
        void settle();
        bool pending() const;
        // The connection took a node: from now it is one of those that may
        // give way to a caller who finds no free node.
        void seated();
        void progress() const { mark().progress(); }
        Mark mark() const;
        std::uint64_t id() const { return id_; }

        struct State;

    private:
        friend class AddressGate;
        Pass(std::shared_ptr<State> state, std::string key, std::uint64_t id)
            : state_(std::move(state)), key_(std::move(key)), id_(id) {}
        void release();
        std::shared_ptr<State> state_;
        std::string key_;       // the address as counted; empty when not counted
        std::uint64_t id_ = 0;  // its entry in the pending pool
    };

    // A Pass, or the one line that tells the caller why not (no line end).
    std::variant<Pass, std::string> admit(const asio::ip::address& address);

    // A caller found no free node: the pending connection on a node that is
    // to give way to it (victim's pass id), or 0 when none may. `signedin`:
    // the caller passed the password already, and those within their grace
    // give way to it too.
    std::uint64_t victim(bool signedin) const;

    // Connections in the pending pool now.
    std::size_t pending() const;
    // Connections refused so far: at the bound of open ones from one
    // address, and too many new ones from one address in a short time.
    std::uint64_t refusedopen() const { return refusedopen_; }
    std::uint64_t refusedrate() const { return refusedrate_; }

    // The address part of a peer text as peername() makes it: "ADDR:PORT" or
    // "[V6ADDR]:PORT".
    static std::string addressof(const std::string& peer);

private:
    std::shared_ptr<Pass::State> state_;
    std::uint64_t refusedopen_ = 0;
    std::uint64_t refusedrate_ = 0;
};

}  // namespace bbs
