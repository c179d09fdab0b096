#include "bbs/user_modules.h"

#include <memory>

#include "bbs/child_tasks.h"
#include "bbs/further_requests.h"
#include "bbs/logon_password.h"
#include "bbs/userbase.h"

#include "bbs/log.h"

namespace bbs {

namespace {

// What is remembered of a user's terminal, by the user's name, in the user
// base. A user base that fails here costs the remembering, not the call.
class UserTerminalMemory final : public TerminalMemory {
public:
    explicit UserTerminalMemory(std::shared_ptr<UserBase> users) : users_(std::move(users)) {}

    TerminalPrefs load(const std::string& name) override
    {
        TerminalPrefs prefs;
        guarded([&] {
            if (auto user = users_->byname(name)) prefs = users_->terminal(user->number);
        });
        return prefs;
    }
    void saveansi(const std::string& name, bool ansi) override
    {
        guarded([&] {
            if (auto user = users_->byname(name)) users_->setansi(user->number, ansi);
        });
    }
    void savecharset(const std::string& name, Charset charset, bool chosen) override
    {
        guarded([&] {
            if (auto user = users_->byname(name)) users_->setcharset(user->number, charset, chosen);
        });
    }

private:
    template <class F>
    void guarded(F f)
    {
        try {
            f();
        } catch (const sql::Error& e) {
            logline(std::string("user base: ") + e.what());
        }
    }
    std::shared_ptr<UserBase> users_;
};

}  // namespace

void installusermodules(Host& host)
{
    auto users = std::make_shared<UserBase>(host.options().datadir);
    host.setterminalmemory(std::make_shared<UserTerminalMemory>(users));
    installpasswords(host, users, host.options().passwordcost);
    installfurtherrequests(host, users);
    installchildtasks(host);
}

}  // namespace bbs
