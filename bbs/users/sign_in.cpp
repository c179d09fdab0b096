#include "bbs/users/sign_in.h"

#include <sodium.h>

#include "bbs/log/log.h"

namespace bbs {

SignIn::SignIn(asio::io_context& io, Clock& clock, std::shared_ptr<UserService> users, FailureThrottle::ms first,
               FailureThrottle::ms most, HashCost cost)
    : io_(io), clock_(clock), users_(std::move(users)), throttle_(first, most, [&clock] { return clock.now(); }),
      cost_(cost)
{
}

void SignIn::after(FailureThrottle::ms wait, std::function<void()> f)
{
    if (wait.count() <= 0) {
        f();
        return;
    }
    auto timer = std::make_shared<Timer>(clock_);
    timer->expires_after(wait);
    timer->async_wait([timer, f = std::move(f)](const error_code&) { f(); });
}

// A hash of a random password, made once on the pool when first needed.
const std::string& SignIn::standin()
{
    std::call_once(standinonce_, [this] {
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        std::string secret(reinterpret_cast<char*>(random), sizeof random);
        standin_ = hashpassword(secret, cost_);
        wipe(secret);
    });
    return standin_;
}

void SignIn::check(const std::string& label, const std::string& address, const std::string& name,
                   std::string password, Done done)
{
    auto self = shared_from_this();
    auto secret = std::make_shared<std::string>(std::move(password));
    after(throttle_.wait(address, name), [self, label, address, name, secret, done = std::move(done)]() mutable {
        self->users_->run([name](UserBase& base) { return base.byname(name); },
                          [self, label, address, name, secret, done = std::move(done)](Outcome<std::optional<User>> found) mutable {
            if (found.trouble != BaseTrouble::none) {
                wipe(*secret);
                logline(label + ": user base: " + found.why);
                done(found.trouble == BaseTrouble::busy ? Result::busy : Result::failed, std::nullopt);
                return;
            }
            std::optional<User> user = std::move(*found.value);
            std::string hash = user ? user->passhash : std::string();
            // The pool's work holds no reference: the last one must not go on
            // a pool thread, whose own join would wait for itself.
            self->offload([me = self.get(), hash, secret]() {
                bool ok = verifypassword(hash.empty() ? me->standin() : hash, *secret) && !hash.empty();
                wipe(*secret);
                return ok;
            }, [self, label, address, name, user = std::move(user), done = std::move(done)](bool ok) mutable {
                if (ok) {
                    self->throttle_.succeeded(name);
                    done(Result::ok, std::move(user));
                    return;
                }
                // Counted for the user, who is told at the next logon.
                if (user) self->users_->run([name](UserBase& base) {
                    base.countfailure(name);
                    return true;
                }, [](Outcome<bool>) {});
                auto wait = self->throttle_.failed(address, name);
                logfailedsignin(label, address, "wrong password for " + logname(name) + " (next answer in " +
                                                    std::to_string(wait.count()) + " ms)");
                self->after(wait, [done = std::move(done)] { done(Result::wrong, std::nullopt); });
            });
        });
    });
}

}  // namespace bbs
