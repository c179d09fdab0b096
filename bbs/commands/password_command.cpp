// `password` at the prompt: the caller's own password, changed. The old one
// is checked as at the logon (slowed and logged when wrong, and counted for
// the next logon's line); the new one follows the rules of a registration.
#include <memory>

#include "bbs/commands/sysop_commands.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "bbs/users/password.h"
#include "bbs/users/sign_in.h"

namespace bbs {

namespace {

class PasswordChange : public std::enable_shared_from_this<PasswordChange> {
public:
    PasswordChange(const Board& board, std::shared_ptr<SignIn> signin, Node& n)
        : board_(board), signin_(std::move(signin)), number_(n.number), visit_(n.visit), name_(board.arena().name(n.number))
    {
    }
    ~PasswordChange() { wipe(first_); }

    void start()
    {
        auto self = shared_from_this();
        board_.callers().ask(node(), "Old password: ", [self](const std::string& old) {
            self->quiet();
            self->signin_->check(nodename(self->number_), self->node().address, self->name_, old,
                                 [self](SignIn::Result result, std::optional<User> user) {
                if (!self->current()) return;
                if (result == SignIn::Result::ok) {
                    self->number_user_ = user->number;
                    self->asknew();
                } else {
                    self->end(result == SignIn::Result::wrong ? "Wrong password; yours stays as it was.\r\n"
                                                              : "The user base is busy just now; please try again in a moment.\r\n");
                }
            });
        }, true);
    }

private:
    Node& node() const { return board_.callers().node(number_); }
    bool current() const
    {
        const Node& n = node();
        return n.conn && n.visit == visit_ && n.loggedon;
    }
    // While an answer is on its way nothing typed is taken.
    void quiet() { node().online = [](const std::string&) {}; }
    void end(const std::string& text)
    {
        board_.callers().write(number_, text);
        board_.callers().showprompt(node());
    }

    void asknew()
    {
        auto self = shared_from_this();
        board_.callers().ask(node(), "New password: ", [self](const std::string& first) {
            const auto least = static_cast<std::size_t>(self->board_.options().minpassword);
            if (first.size() < least) {
                self->end("A password needs at least " + std::to_string(least) + " characters; that one has " +
                          std::to_string(first.size()) + ". Yours stays as it was.\r\n");
                return;
            }
            self->first_ = first;
            self->board_.callers().ask(self->node(), "Once more, to be sure: ", [self](const std::string& second) {
                if (second != self->first_) {
                    self->end("The two passwords differ; yours stays as it was.\r\n");
                    return;
                }
                self->store();
            }, true);
        }, true);
    }

    void store()
    {
        auto self = shared_from_this();
        quiet();
        std::string password = first_;
        wipe(first_);
        HashCost cost = board_.options().passwordcost;
        signin_->offload([password, cost]() mutable {
            std::string hash = hashpassword(password, cost);
            wipe(password);
            return hash;
        }, [self](std::string hash) {
            if (!self->current()) return;
            self->signin_->users().run([number = self->number_user_, hash](UserBase& base) { return base.setpasshash(number, hash); },
                                       [self](Outcome<bool> out) {
                if (!self->current()) return;
                if (out.trouble != BaseTrouble::none || !*out.value) {
                    logline(nodename(self->number_) + ": password not changed: " +
                            (out.trouble != BaseTrouble::none ? out.why : "the user is gone"));
                    self->end("Your password could not be changed just now; it stays as it was.\r\n");
                    return;
                }
                logline(nodename(self->number_) + ": " + logname(self->name_) + " changed their password");
                self->end("Your password is changed.\r\n");
            });
        });
        wipe(password);
    }

    const Board& board_;
    std::shared_ptr<SignIn> signin_;
    int number_;
    std::uint64_t visit_;
    std::string name_;
    std::int64_t number_user_ = 0;
    std::string first_;
};

}  // namespace

void installpasswordcommand(const Board& board, std::shared_ptr<SignIn> signin)
{
    board.addcommand("password", "password             change your password", [signin](const Board& b, Node& n, const std::string&) {
        std::make_shared<PasswordChange>(b, signin, n)->start();
    });
}

}  // namespace bbs
