// The user base as the event loop uses it. Every call runs on one worker
// thread, which alone uses the database connection, and its outcome comes
// back to the loop: the loop itself never waits for SQLite, so a base that
// another process holds locked (up to sql::kBusyTimeout of the board's
// clock from the call's asking, bbs/users/busy_wait.h, then "busy") holds up
// nobody but the caller who asked.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "bbs/asio.h"
#include "bbs/clock.h"
#include "bbs/users/busy_wait.h"
#include "bbs/users/userbase.h"

namespace bbs {

enum class BaseTrouble { none, busy, failed };

template <class T>
struct Outcome {
    std::optional<T> value;                 // set when the call went through
    BaseTrouble trouble = BaseTrouble::none;
    std::string why;                        // for the log
};

class UserService {
public:
    // Opens (creating when missing) DIR/users.db; throws when it cannot.
    UserService(asio::io_context& io, Clock& clock, const std::filesystem::path& dir)
        : io_(io), busy_(std::make_shared<BoardBusyWait>(clock)), base_(std::make_shared<UserBase>(dir, busy_->wait()))
    {
    }
    ~UserService() { worker_.join(); }
    UserService(const UserService&) = delete;
    UserService& operator=(const UserService&) = delete;

    // work(UserBase&) returns a value; then(Outcome<that value>) runs on the loop.
    template <class Work, class Then>
    void run(Work work, Then then)
    {
        using T = std::invoke_result_t<Work, UserBase&>;
        asio::post(worker_, [base = base_, busy = busy_, asked = busy_->asked(), &io = io_, work = std::move(work),
                             then = std::move(then)]() mutable {
            busy->begin(asked);
            Outcome<T> out;
            try {
                out.value.emplace(work(*base));
            } catch (const sql::BusyError& e) {
                out.trouble = BaseTrouble::busy;
                out.why = e.what();
            } catch (const std::exception& e) {
                out.trouble = BaseTrouble::failed;
                out.why = e.what();
            }
            asio::post(io, [then = std::move(then), out = std::move(out)]() mutable { then(std::move(out)); });
        });
    }

private:
    asio::io_context& io_;
    std::shared_ptr<BoardBusyWait> busy_;   // before base_, whose connection uses it
    std::shared_ptr<UserBase> base_;
    asio::thread_pool worker_{1};
};

}  // namespace bbs
