// The logon step between the name and the ANSI question: a known name is asked
// for its password (three wrong answers hang up); a new name may register,
// with a password typed twice. Argon2id takes a noticeable moment, so hashing
// and checking run on a worker thread and the answer comes back to the event
// loop; other callers are not held up meanwhile. The same check serves
// transports that ask for the password themselves (SSH, through SignIn).
#include "bbs/logon_password.h"

#include "bbs/net.h"
#include <cctype>

#include "bbs/log.h"
#include "bbs/signin.h"

namespace bbs {

namespace {

constexpr int kPasswordTries = 3;
constexpr const char* kPasswordPrompt = "Password: ";

// Blanks are dropped and case is ignored, so " Yes " counts. An empty line is a no, matching the
// (y/N) default.
bool yes(const std::string& line)
{
    std::string a;
    for (char c : line)
        if (c != ' ') a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == "y" || a == "yes";
}

bool sameblind(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Serves two ways in: step() runs the question and answer logon on a node, check() answers a
// transport that has the password already. Both verify on pool_ and finish on the event loop. The
// prompts' callbacks hold shared_from_this(), so the object must be owned by a shared_ptr before
// step() is called.
class Passwords : public SignIn, public std::enable_shared_from_this<Passwords> {
public:
    Passwords(Host& host, std::shared_ptr<UserBase> users, HashCost cost)
        : host_(host), users_(std::move(users)), cost_(cost)
    {
    }

    void step(Node& n, const std::string& name, std::function<void()> done, std::function<void()> retry)
    {
        Flow flow{n.number, name, std::move(done), std::move(retry)};
        guarded(flow.node, [&] { lookup(n, std::move(flow)); });
    }

    std::optional<std::string> registered(const std::string& name) override
    {
        if (auto user = users_->byname(name)) return user->name;
        return std::nullopt;
    }

    // `then` is posted to the host's io_context, not called from inside check(). An unknown name
    // and a failed lookup both answer false; once `alive` has expired there is no answer.
    void check(const std::string& peer, const std::string& name, std::string password, std::weak_ptr<void> alive,
               std::function<void(bool)> then) override
    {
        std::optional<User> user;
        try {
            user = users_->byname(name);
        } catch (const sql::Error& e) {
            logline("sign-in from " + peer + ": user base: " + e.what());
        }
        if (!user) {
            wipe(password);
            asio::post(host_.io(), [alive, then = std::move(then)] {
                if (!alive.expired()) then(false);
            });
            return;
        }
        asio::io_context& io = host_.io();
        // The job takes its own hash and password and a reference to the io_context, nothing of
        // this object, so the worker touches no state of the event loop. It is mutable so that it
        // can wipe the password.
        asio::post(pool_, [hash = user->passhash, password = std::move(password), alive, then = std::move(then), &io]() mutable {
            bool ok = verifypassword(hash, password);
            wipe(password);
            asio::post(io, [ok, alive, then = std::move(then)] {
                if (!alive.expired()) then(ok);
            });
        });
    }

private:
    // What one logon carries from question to question. It holds the node's number, and node()
    // looks the Node up anew at each step. A logon ends in done or retry, or in neither when the
    // connection is closed.
    struct Flow {
        int node;
        std::string name;
        std::function<void()> done;
        std::function<void()> retry;
    };

    // A user base that cannot be read or written ends the logon politely
    // instead of taking the host down.
    template <class F>
    void guarded(int number, F f)
    {
        try {
            f();
        } catch (const sql::Error& e) {
            logline("node " + std::to_string(number) + ": user base: " + e.what());
            host_.write(number, "The user base is not available just now. Please call again later.\r\n");
            Node& n = host_.node(number);
            n.online = nullptr;
            if (n.conn) n.conn->close();
        }
    }

    // Sends the caller one of three ways: a registered name to the password, an unusable new name
    // back to retry, another new name to registration. The base is asked before validusername, so
    // a name already registered goes on to its password even if it would not pass as a new one.
    void lookup(Node& n, Flow flow)
    {
        const std::string name = flow.name;
        if (auto user = users_->byname(name)) {
            flow.name = user->name;
            // The name as registered, in its own letter case.
            host_.arena().setname(n.number, user->name);
            // Signed in by the transport with this user's password already (SSH).
            if (n.conn && sameblind(n.conn->signedin(), user->name)) {
                // With ok true, checked() uses neither the hash nor the attempt number; going
                // through it still stores the screen width.
                checked(std::move(flow), user->passhash, 1, true);
                return;
            }
            askpassword(std::move(flow), user->passhash, 1);
        } else if (!validusername(name)) {
            host_.write(n.number, "A new name must not start with a digit or a blank.\r\n");
            flow.retry();
        } else {
            offerregister(std::move(flow));
        }
    }

    Node& node(const Flow& f) { return host_.node(f.node); }

    // Asks once and hands the line to the worker; after a wrong answer checked() calls back here
    // with attempt one higher. The count starts at 1 for each lookup of a name.
    void askpassword(Flow flow, std::string hash, int attempt)
    {
        auto self = shared_from_this();
        Node& n = node(flow);
        host_.ask(n, kPasswordPrompt, [self, flow, hash, attempt](const std::string& line) mutable {
            std::string password = line;
            self->offload(flow.node, [hash, password]() mutable {
                bool ok = verifypassword(hash, password);
                wipe(password);
                return ok;
            }, [self, flow, hash, attempt](bool ok) mutable {
                // The result arrives after step()'s guarded has returned, so the user base calls
                // in checked() need a guard of their own.
                int number = flow.node;
                self->guarded(number, [&] { self->checked(std::move(flow), std::move(hash), attempt, ok); });
            });
            // The job captured its own copy by value, so this one can be wiped without waiting for
            // the check.
            wipe(password);
        }, true);
    }

    // With kPasswordTries at 3, wrong answers on attempts 1 and 2 ask again as 2 and 3; on attempt
    // 3 the test 3 >= 3 closes the connection, and neither done nor retry is called.
    void checked(Flow flow, std::string hash, int attempt, bool ok)
    {
        if (ok) {
            if (auto user = users_->byname(flow.name))
                users_->setscreenwidth(user->number, host_.arena().screenwidth(flow.node));
            flow.done();
            return;
        }
        logline("node " + std::to_string(flow.node) + ": wrong password for " + flow.name + " (" +
                std::to_string(attempt) + " of " + std::to_string(kPasswordTries) + ")");
        Node& n = node(flow);
        if (attempt >= kPasswordTries) {
            host_.write(flow.node, "Wrong password. Goodbye.\r\n");
            n.online = nullptr;
            if (n.conn) n.conn->close();
            return;
        }
        host_.write(flow.node, "Wrong password.\r\n");
        askpassword(std::move(flow), std::move(hash), attempt + 1);
    }

    void offerregister(Flow flow)
    {
        auto self = shared_from_this();
        Node& n = node(flow);
        std::string question = flow.name + " is not known here. Register as a new user? (y/N) ";
        host_.ask(n, question, [self, flow](const std::string& line) mutable {
            if (!yes(line)) {
                flow.retry();
                return;
            }
            self->host_.write(flow.node, "Choose a password.\r\n");
            self->choose(std::move(flow));
        });
    }

    // Asks twice, then hashes and adds the user. An empty first entry or a mismatch starts over
    // from the first prompt.
    void choose(Flow flow)
    {
        auto self = shared_from_this();
        host_.ask(node(flow), kPasswordPrompt, [self, flow](const std::string& first) mutable {
            if (first.empty()) {
                self->host_.write(flow.node, "A password cannot be empty.\r\n");
                self->choose(std::move(flow));
                return;
            }
            self->host_.write(flow.node, "Once more, to be sure.\r\n");
            // `first` is a reference to the line being handled, but the second answer comes in a
            // later event, so the password travels in the next callback as a copy.
            std::string kept = first;
            self->host_.ask(self->node(flow), kPasswordPrompt, [self, flow, kept](const std::string& second) mutable {
                if (second != kept) {
                    wipe(kept);
                    self->host_.write(flow.node, "The two passwords differ. Choose a password.\r\n");
                    self->choose(std::move(flow));
                    return;
                }
                std::string password = kept;
                wipe(kept);
                HashCost cost = self->cost_;
                self->offload(flow.node, [password, cost]() mutable {
                    std::string hash = hashpassword(password, cost);
                    wipe(password);
                    return hash;
                }, [self, flow](std::string hash) mutable {
                    int number = flow.node;
                    self->guarded(number, [&] { self->registered(std::move(flow), hash); });
                });
                wipe(password);
            }, true);
        }, true);
    }

    // Ends a registration, back on the event loop and inside guarded. lookup() found the name free
    // before the password was typed, so add() has the last word: an empty result sends the caller
    // back to retry.
    void registered(Flow flow, const std::string& hash)
    {
        auto user = users_->add(flow.name, hash);
        if (!user) {
            // Someone registered the name meanwhile (the sysop's tool).
            host_.write(flow.node, "That name was just taken.\r\n");
            flow.retry();
            return;
        }
        users_->setscreenwidth(user->number, host_.arena().screenwidth(flow.node));
        logline("node " + std::to_string(flow.node) + ": new user " + std::to_string(user->number) + " " + user->name);
        host_.write(flow.node, "Welcome, new user number " + std::to_string(user->number) + ".\r\n");
        flow.done();
    }

    // Runs `work` on the worker thread and `then` on the event loop, unless
    // the caller's session has moved on meanwhile (hung up, or the node was
    // taken by someone else): while the work runs, the node's line handler
    // holds a token, and anything that replaces the handler drops it.
    template <class Work, class Then>
    void offload(int number, Work work, Then then)
    {
        auto token = std::make_shared<int>(0);
        host_.node(number).online = [token](const std::string&) {};  // lines typed meanwhile are dropped
        std::weak_ptr<int> watch = token;
        std::weak_ptr<Passwords> weak = weak_from_this();
        asio::io_context& io = host_.io();
        asio::post(pool_, [work = std::move(work), then = std::move(then), watch, weak, &io]() mutable {
            // Runs on a pool thread, so work uses only what it captured; the Node and the user
            // base are left to `then`.
            auto result = work();
            asio::post(io, [result = std::move(result), then = std::move(then), watch, weak]() mutable {
                // Tested on the loop, just before `then`. If the caller hung up while a new
                // password was hashed, the hash is dropped here and no user is added.
                if (weak.expired() || watch.expired()) return;
                then(std::move(result));
            });
        });
    }

    Host& host_;
    std::shared_ptr<UserBase> users_;
    HashCost cost_;
    // Two threads, so two hashes can run at once and further jobs wait their turn. As the last
    // member the pool is destroyed first, and its destructor joins the threads while the other
    // members still exist.
    asio::thread_pool pool_{2};
};

}  // namespace

void installpasswords(Host& host, std::shared_ptr<UserBase> users, HashCost cost)
{
    // One object serves both the sign-in interface and the password step; the step's lambda holds
    // a shared_ptr that keeps it alive.
    auto passwords = std::make_shared<Passwords>(host, std::move(users), cost);
    host.setsignin(passwords);
    host.setpasswordstep([passwords](Host&, Node& n, const std::string& name, std::function<void()> done,
                                     std::function<void()> retry) {
        passwords->step(n, name, std::move(done), std::move(retry));
    });
}

}  // namespace bbs
