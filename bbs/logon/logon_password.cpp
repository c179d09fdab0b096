// The logon step between the name and the ANSI question: a known name is asked
// for its password (three wrong answers hang up); a new name may register,
// with a password typed twice. Nothing here waits on the event loop: the user
// base answers from its worker thread, Argon2id runs on the sign-in's pool,
// and wrong passwords are slowed by timers (bbs/users/sign_in.h).
#include "bbs/logon/logon_password.h"

#include <chrono>

#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "bbs/users/password.h"
#include "bbs/logon/registration_bound.h"

namespace bbs {

namespace {

constexpr int kPasswordTries = 3;
constexpr const char* kBusyText = "The user base is busy just now; please try again in a moment.\r\n";

class Passwords : public std::enable_shared_from_this<Passwords> {
public:
    Passwords(const Board& board, std::shared_ptr<SignIn> signin, HashCost cost)
        : board_(board),
          signin_(std::move(signin)),
          cost_(cost),
          // The hour counts on the board's clock, as every other time of a call.
          registrations_(board.options().registrationsperhour, board.options().limitregistrationsloopback,
                         NetworkBits{board.options().ipv4network, board.options().ipv6network},
                         [&clock = board.callers().clock()] { return clock.now(); })
    {
    }

    // Returns before the outcome is known. Later at most one of done and retry is called, and
    // neither when the node is closed or the caller has gone.
    void step(Node& n, const std::string& name, std::function<void(const std::string&)> done,
              std::function<void()> retry)
    {
        lookup(Flow{n.number, name, std::move(done), std::move(retry)});
    }

private:
    // What one caller's logon needs between callbacks. The node is kept as a number and looked up
    // again at each step, and the two functions are held by value so they outlast the call to
    // step().
    struct Flow {
        int node;
        std::string name;
        std::function<void(const std::string&)> done;
        std::function<void()> retry;
    };

    Node& node(const Flow& f) { return board_.callers().node(f.node); }
    std::string label(const Flow& f) const { return "node " + std::to_string(f.node); }

    // While an answer is on its way, the node's line handler holds a token
    // and drops what is typed; anything that replaces the handler (a hang-up,
    // the next caller on the node) drops the token, and the late answer with it.
    std::function<bool()> hold(const Flow& f)
    {
        // After the return only the handler in online owns the token, so it expires as soon as
        // that handler is destroyed. The returned check holds a weak_ptr, because a shared one
        // would keep the token alive and never see the change.
        auto token = std::make_shared<int>(0);
        node(f).online = [token](const std::string&) {};
        std::weak_ptr<int> watch = token;
        return [watch] { return !watch.expired(); };
    }

    // A user base that cannot be read ends the logon politely.
    void unavailable(const Flow& f)
    {
        board_.callers().write(f.node, "The user base is not available just now. Please call again later.\r\n");
        Node& n = node(f);
        // Dropping the handler also drops a token it may hold, so an answer still on its way fails
        // its current() check.
        n.online = nullptr;
        board_.callers().close(n, "user base not available");
    }

    void lookup(Flow flow)
    {
        auto self = shared_from_this();
        auto current = hold(flow);
        std::string name = flow.name;
        signin_->users().run([name](UserBase& base) {
            Found f;
            f.user = base.byname(name);
            if (!f.user) f.open = base.setting(kRegistrationSetting).value_or(kRegistrationOpen) != kRegistrationClosed;
            return f;
        }, [self, current, flow = std::move(flow)](Outcome<Found> found) mutable {
            if (!current()) return;
            self->looked(std::move(flow), std::move(found));
        });
    }

    // A name looked up: its user, or whether a new one may register.
    struct Found {
        std::optional<User> user;
        bool open = true;
    };

    void looked(Flow flow, Outcome<Found> found)
    {
        if (found.trouble != BaseTrouble::none) {
            logline(label(flow) + ": user base: " + found.why);
            if (found.trouble == BaseTrouble::busy) {
                board_.callers().write(flow.node, kBusyText);
                flow.retry();
            } else {
                unavailable(flow);
            }
            return;
        }
        if (const auto& user = found.value->user) {
            flow.name = user->name;  // as registered, in its own letter case
            askpassword(std::move(flow), 1);
        } else if (!found.value->open) {
            board_.callers().write(flow.node, "Registration is closed; ask the sysop for an account.\r\n");
            flow.retry();
        } else if (auto fault = namefault(flow.name)) {
            board_.callers().write(flow.node, "That cannot be a new name: " + *fault + ".\r\n");
            flow.retry();
        } else {
            offerregister(std::move(flow));
        }
    }

    void askpassword(Flow flow, int attempt)
    {
        auto self = shared_from_this();
        board_.callers().ask(node(flow), kPasswordPrompt, [self, flow, attempt](const std::string& line) mutable {
            // Taken once the line has arrived, because hold() replaces the node's line handler.
            // Until the check answers, further typed lines are dropped.
            auto current = self->hold(flow);
            Node& n = self->node(flow);
            std::string address = n.address;
            self->signin_->check(self->label(flow), address, flow.name, line,
                                 [self, current, flow, attempt](SignIn::Result result, std::optional<User> user) mutable {
                if (!current()) return;
                self->checked(std::move(flow), attempt, result, std::move(user));
            });
        }, true);
    }

    void checked(Flow flow, int attempt, SignIn::Result result, std::optional<User> user)
    {
        switch (result) {
        case SignIn::Result::ok:
            board_.callers().passed(node(flow));
            flow.done(user->name);
            return;
        case SignIn::Result::busy:
            board_.callers().write(flow.node, kBusyText);
            askpassword(std::move(flow), attempt);
            return;
        case SignIn::Result::failed:
            unavailable(flow);
            return;
        case SignIn::Result::wrong:
            break;
        }
        if (attempt >= kPasswordTries) {
            board_.callers().write(flow.node, "Wrong password. Goodbye.\r\n");
            Node& n = node(flow);
            n.online = nullptr;
            board_.callers().close(n, "wrong passwords");
            return;
        }
        board_.callers().write(flow.node, "Wrong password.\r\n");
        askpassword(std::move(flow), attempt + 1);
    }

    // A network at its bound of registrations this hour is told so in one
    // line, and the caller may still give a registered name.
    bool registrationsleft(const Flow& flow, bool take)
    {
        const std::string& address = node(flow).address;
        if (take ? registrations_.take(address) : registrations_.open(address)) return true;
        std::string line = label(flow);
        line.append(": registration from ").append(address);
        line.append(" refused: its network registered as many users this hour as it may");
        logline(line);
        std::string told = kTooManyRegistrations;
        told.append("\r\n");
        board_.callers().write(flow.node, told);
        flow.retry();
        return false;
    }

    void offerregister(Flow flow)
    {
        auto self = shared_from_this();
        if (!registrationsleft(flow, false)) return;
        Node& n = node(flow);
        board_.callers().askyesno(n, flow.name + " is not known here. Register as a new user?", false,
                                 [self, flow](bool yes) mutable {
            if (!yes) {
                flow.retry();
                return;
            }
            self->board_.callers().write(flow.node, "Choose a password.\r\n");
            self->choose(std::move(flow));
        });
    }

    void choose(Flow flow)
    {
        auto self = shared_from_this();
        board_.callers().ask(node(flow), kPasswordPrompt, [self, flow](const std::string& first) mutable {
            const auto least = static_cast<std::size_t>(self->board_.options().minpassword);
            if (first.size() < least) {
                self->board_.callers().write(flow.node, "A password needs at least " + std::to_string(least) +
                                                           " characters; that one has " + std::to_string(first.size()) +
                                                           ".\r\n");
                self->choose(std::move(flow));
                return;
            }
            self->board_.callers().write(flow.node, "Once more, to be sure.\r\n");
            std::string kept = first;
            self->board_.callers().ask(self->node(flow), kPasswordPrompt, [self, flow, kept](const std::string& second) mutable {
                if (second != kept) {
                    wipe(kept);
                    self->board_.callers().write(flow.node, "The two passwords differ. Choose a password.\r\n");
                    self->choose(std::move(flow));
                    return;
                }
                if (!self->registrationsleft(flow, true)) {
                    wipe(kept);
                    return;
                }
                std::string password = kept;
                wipe(kept);
                HashCost cost = self->cost_;
                auto current = self->hold(flow);
                self->signin_->offload([password, cost]() mutable {
                    std::string hash = hashpassword(password, cost);
                    wipe(password);
                    return hash;
                }, [self, current, flow](std::string hash) mutable {
                    if (current()) self->store(std::move(flow), std::move(hash));
                });
                wipe(password);
            }, true);
        }, true);
    }

    void store(Flow flow, std::string hash)
    {
        auto self = shared_from_this();
        // hold() replaces the handler that carried the hashing step's token. That token expires
        // here, and the new check covers the wait for the base.
        auto current = hold(flow);
        std::string name = flow.name;
        // A caller who leaves from here on may still end up registered: the check drops the
        // answer, not the add.
        signin_->users().run([name, hash](UserBase& base) { return base.add(name, hash); },
                             [self, current, flow = std::move(flow)](Outcome<std::optional<User>> added) mutable {
            if (current()) self->registered(std::move(flow), std::move(added));
        });
    }

    void registered(Flow flow, Outcome<std::optional<User>> added)
    {
        if (added.trouble != BaseTrouble::none) {
            logline(label(flow) + ": user base: " + added.why);
            if (added.trouble == BaseTrouble::busy) {
                board_.callers().write(flow.node, kBusyText);
                flow.retry();
            } else {
                unavailable(flow);
            }
            return;
        }
        const auto& user = *added.value;
        if (!user) {
            // Someone registered the name meanwhile (another caller, the sysop's tool).
            board_.callers().write(flow.node, "That name was just taken.\r\n");
            flow.retry();
            return;
        }
        board_.callers().passed(node(flow));
        logline(label(flow) + ": new user " + std::to_string(user->number) + " " + logname(user->name));
        board_.callers().write(flow.node, "Welcome, new user number " + std::to_string(user->number) + ".\r\n");
        flow.done(user->name);
    }

    const Board& board_;
    std::shared_ptr<SignIn> signin_;
    HashCost cost_;
    RegistrationBound registrations_;
};

}  // namespace

void installpasswords(const Board& board, std::shared_ptr<SignIn> signin, HashCost cost)
{
    // Has to be owned by a shared_ptr, because the steps call shared_from_this(). The installed
    // step keeps that reference after this function returns.
    auto passwords = std::make_shared<Passwords>(board, std::move(signin), cost);
    board.callers().setpasswordstep([passwords](Node& n, const std::string& name,
                                     std::function<void(const std::string&)> done, std::function<void()> retry) {
        passwords->step(n, name, std::move(done), std::move(retry));
    });
}

}  // namespace bbs
