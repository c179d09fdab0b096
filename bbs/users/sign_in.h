// A password check for a name from an address, as every way of signing in
// does it (the telnet logon, SSH): held back as long as the failure
// throttle says, checked off the event loop (user base on its worker, the
// Argon2id verify on a small pool), and each failure logged with the address
// and slowed. An unknown name is checked against a stand-in hash, so it
// costs the same time and reads the same as a wrong password.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bbs/clock.h"
#include "bbs/users/failure_throttle.h"
#include "bbs/asio.h"
#include "bbs/users/password.h"
#include "bbs/users/user_service.h"

namespace bbs {

class SignIn : public std::enable_shared_from_this<SignIn> {
public:
    enum class Result { ok, wrong, busy, failed };
    using Done = std::function<void(Result, std::optional<User>)>;

    // The throttle's waits, and what it counts them from, run on `clock`.
    SignIn(asio::io_context& io, Clock& clock, std::shared_ptr<UserService> users, FailureThrottle::ms first,
           FailureThrottle::ms most, HashCost cost);
    ~SignIn() { pool_.join(); }

    // `label` starts the log line ("node 3"); `done` runs on the loop with
    // the user on ok. The password is wiped once checked.
    void check(const std::string& label, const std::string& address, const std::string& name,
               std::string password, Done done);

    FailureThrottle& throttle() { return throttle_; }
    UserService& users() { return *users_; }
    // Runs `work` on the hashing pool and `then` with its result on the loop.
    template <class Work, class Then>
    void offload(Work work, Then then)
    {
        asio::post(pool_, [work = std::move(work), then = std::move(then), &io = io_]() mutable {
            auto result = work();
            asio::post(io, [result = std::move(result), then = std::move(then)]() mutable { then(std::move(result)); });
        });
    }

private:
    void after(FailureThrottle::ms wait, std::function<void()> f);
    const std::string& standin();

    asio::io_context& io_;
    Clock& clock_;
    std::shared_ptr<UserService> users_;
    FailureThrottle throttle_;
    HashCost cost_;
    std::once_flag standinonce_;
    std::string standin_;
    asio::thread_pool pool_{2};
};

}  // namespace bbs
