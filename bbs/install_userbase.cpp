#include "bbs/install_userbase.h"

#include <chrono>
#include <memory>

#include "bbs/commands/sysop_commands.h"
#include "bbs/connection/ban_list.h"
#include "bbs/requests/service_requests.h"
#include "bbs/logon/logon_password.h"
#include "bbs/users/sign_in.h"
#include "bbs/users/user_service.h"

#include "bbs/log/log.h"

namespace bbs {

namespace {

// What is remembered of a user's terminal, by the user's name, in the user
// base, asked on its worker like every other call.
class UserTerminalMemory final : public TerminalMemory {
public:
    explicit UserTerminalMemory(std::shared_ptr<UserService> users) : users_(std::move(users)) {}

    void recall(const std::string& name, std::function<void(TerminalPrefs)> then) override
    {
        users_->run([name](UserBase& base) { return base.terminal(name); },
                    [name, then = std::move(then)](Outcome<TerminalPrefs> out) {
                        if (out.trouble != BaseTrouble::none)
                            logline("user base: " + logname(name) + "'s terminal is not recalled: " + out.why);
                        then(out.value.value_or(TerminalPrefs{}));
                    });
    }
    void keep(const std::string& name, const TerminalPrefs& prefs) override
    {
        users_->run([name, prefs](UserBase& base) {
            base.setterminal(name, prefs);
            return true;
        }, [name](Outcome<bool> out) {
            // Kept is the rule and says nothing to the sysop; only a failure is news.
            if (out.trouble != BaseTrouble::none)
                logline("user base: " + logname(name) + "'s terminal is not kept: " + out.why);
        });
    }

private:
    std::shared_ptr<UserService> users_;
};

}  // namespace

void installuserbase(Host& host, std::shared_ptr<ActivityNames> activities)
{
    const Options& o = host.options();
    auto users = std::make_shared<UserService>(host.io(), host.clock(), o.datadir);
    auto signin = std::make_shared<SignIn>(host.io(), host.clock(), users, std::chrono::milliseconds(o.faildelayms),
                                           std::chrono::milliseconds(o.faildelaymaxms), o.passwordcost);
    host.callers().setsignin(signin);
    host.callers().setterminalmemory(std::make_shared<UserTerminalMemory>(users));
    installpasswords(host.board(), signin, o.passwordcost);
    installsysopcommands(host.board(), signin, std::move(activities));
    installpasswordcommand(host.board(), signin);
    // The bans are read before the listeners accept anyone; the sysop's
    // commands change them in the base and here together.
    for (const auto& b : UserBase(o.datadir).bans()) {
        std::string why;
        if (auto range = parseban(b.address + "/" + std::to_string(b.bits), why)) host.callers().bans().add(*range);
        else logline("user base: a ban that is no address range is passed over: " + logcontrols(b.address));
    }
    if (!o.registration.empty()) {
        users->run([r = o.registration](UserBase& base) {
            base.setsetting(kRegistrationSetting, r);
            return true;
        }, [r = o.registration](Outcome<bool> out) {
            logline("registration " + r + " (--registration)" +
                    (out.trouble == BaseTrouble::none ? std::string() : ", not kept: " + out.why));
        });
    }
    installservicerequests(host.requests(), users);
}

}  // namespace bbs
