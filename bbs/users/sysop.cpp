#include "bbs/users/sysop.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "bbs/users/userbase.h"

namespace bbs {

namespace {

// Turns the terminal's echo off for its lifetime, when the stream the password
// is read from is the process's standard input and that is a terminal. A stream
// handed in by a caller (a test, a pipe read into memory) is never a terminal,
// whatever the process's own standard input is.
class NoEcho {
public:
    explicit NoEcho(const std::istream& in)
    {
        if (&in == &std::cin && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool terminal() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

bool readsecret(std::istream& in, std::ostream& err, const char* prompt, bool terminal, std::string& secret)
{
    if (terminal) err << prompt << std::flush;
    bool ok = static_cast<bool>(std::getline(in, secret));
    if (terminal) err << '\n';
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return ok;
}

}  // namespace

int adduser(const std::filesystem::path& datadir, std::string_view name, HashCost cost,
            std::istream& in, std::ostream& out, std::ostream& err)
{
    if (!validusername(name)) {
        err << "orvane: not a valid user name (1 to 31 characters, no control bytes, not starting with a digit or a blank)\n";
        return 2;
    }
    UserBase base(datadir);
    if (base.byname(name)) {
        err << "orvane: the name is taken\n";
        return 1;
    }
    std::string password, again;
    {
        NoEcho quiet(in);
        bool ok = readsecret(in, err, "Password: ", quiet.terminal(), password);
        if (ok && quiet.terminal()) ok = readsecret(in, err, "Again: ", true, again);
        if (!ok || password.empty() || (quiet.terminal() && again != password)) {
            wipe(password);
            wipe(again);
            err << "orvane: no password, or the two did not match\n";
            return 1;
        }
    }
    std::string hash = hashpassword(password, cost);
    wipe(password);
    wipe(again);
    auto user = base.add(name, hash);
    if (!user) {
        err << "orvane: the name is taken\n";
        return 1;
    }
    out << "added user " << user->number << ' ' << user->name << '\n';
    return 0;
}

}  // namespace bbs
