// Who may open a connection: at most so many at once from one address, and
// new ones from an address at a small rate (a bucket of kConnectBurst that
// refills one every kConnectRefill), so that one address can neither hold
// every node nor reconnect to guess passwords at full speed. Every kind of
// connection (telnet, SSH, web) asks here with the caller's address before it
// takes a node, and keeps the Pass as long as the connection lives.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "bbs/net.h"

namespace bbs {

inline constexpr int kConnectBurst = 10;
inline constexpr std::chrono::seconds kConnectRefill{6};   // 10 a minute once the burst is used

class AddressGate {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // limit: connections at once per address (0: neither a limit nor a rate);
    // loopback: whether 127.0.0.0/8 and ::1 are held to it as well.
    AddressGate(int limit, bool loopback, Now now = Clock::now);

    // A connection's place in its address's count, given back when it goes.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { release(); }

    private:
        friend class AddressGate;
        struct State;
        Pass(std::shared_ptr<State> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
        void release();
        std::shared_ptr<State> state_;
        std::string key_;
    };

    // A Pass, or the one line that tells the caller why not (no line end).
    std::variant<Pass, std::string> admit(const asio::ip::address& address);

    // The address part of a peer text "ADDR:PORT" (as connections report it).
    static std::string addressof(const std::string& peer);

private:
    std::shared_ptr<Pass::State> state_;
};

}  // namespace bbs
