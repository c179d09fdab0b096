#include "bbs/users/sysop.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "bbs/charset/locale_text.h"
#include "bbs/log/log.h"
#include "bbs/users/public_key.h"
#include "bbs/users/userbase.h"
#include "bbs/users/username.h"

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
            // TCSAFLUSH also drops keys typed before the prompt. active_ records that the change
            // took effect, so the destructor restores only what was altered, and it also decides
            // whether prompts are shown.
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    // A copy would set the terminal back a second time, perhaps while the other object still needs
    // the echo off.
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool terminal() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

bool readsecret(std::istream& in, std::ostream& err, const char* prompt, bool terminal, std::string& secret)
{
    // Prompts go to the error stream, which leaves the output stream to the result alone.
    if (terminal) err << prompt << std::flush;
    bool ok = static_cast<bool>(std::getline(in, secret));
    // Stands in for the line break of the Enter key, which was not echoed.
    if (terminal) err << '\n';
    // getline removes only the '\n', so a piped line ending in CR LF would otherwise carry a '\r'
    // into the password.
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return ok;
}

// Clears its passwords however the command ends.
struct Secrets {
    std::string first, again, cp437;
    ~Secrets()
    {
        wipe(first);
        wipe(again);
        wipe(cp437);
    }
};

class Command {
public:
    Command(const SysopCommand& c, std::istream& in, std::ostream& out, std::ostream& err)
        : c_(c), in_(in), out_(out), err_(err)
    {
    }

    int run()
    {
        if (c_.action == SysopCommand::Action::list) return list();
        std::optional<std::string> name = boardname();
        if (!name) return 2;
        UserBase base(c_.datadir, {.most = c_.busytimeout});
        if (c_.action == SysopCommand::Action::add) return add(base, *name);
        auto user = base.byname(*name);
        if (!user) return nouser();
        if (c_.action == SysopCommand::Action::addkey) return addkey(base, *user);
        if (c_.action == SysopCommand::Action::removekey) return removekey(base, *user);
        if (c_.action == SysopCommand::Action::listkeys) return listkeys(base, *user);
        if (c_.action == SysopCommand::Action::grantsysop || c_.action == SysopCommand::Action::revokesysop) {
            const bool grant = c_.action == SysopCommand::Action::grantsysop;
            if (!base.setsysop(user->number, grant)) return nouser();
            done(std::string(grant ? "sysop rights for user " : "no sysop rights for user ") + std::to_string(user->number) +
                     " ",
                 user->name);
            return 0;
        }
        if (c_.action == SysopCommand::Action::remove) {
            if (!base.remove(user->number)) return nouser();
            done("deleted user " + std::to_string(user->number) + " ", user->name);
            return 0;
        }
        auto hash = newpassword();
        if (!hash) return 1;
        if (!base.setpasshash(user->number, *hash)) return nouser();
        done("new password for user " + std::to_string(user->number) + " ", user->name);
        return 0;
    }

private:
    void fail(const std::string& why) { err_ << "orvane: " << logcontrols(why) << "\n"; }
    // The named user is not in the base (or went from it meanwhile).
    int nouser()
    {
        fail("there is no user '" + c_.name + "'");
        return 1;
    }

    // The outcome on standard output, in the shell's character set, and in
    // the log, in UTF-8 as every log line.
    void done(const std::string& what, const std::string& cp437name, const std::string& after = "")
    {
        logline("shell (data " + logpath(c_.datadir) + "): " + what + logname(cp437name) + after);
        out_ << what << shown(cp437name) << after << "\n";
    }

    static std::string ofuser(const User& user) { return "user " + std::to_string(user.number) + " "; }

    // The one key line of a .pub file (comment lines and blank ones aside).
    std::optional<std::string> keyline()
    {
        std::ifstream file;
        std::istream* in = &in_;
        if (c_.argument != "-") {
            file.open(c_.argument);
            if (!file) {
                fail("cannot read the key file '" + c_.argument + "'");
                return std::nullopt;
            }
            in = &file;
        }
        std::optional<std::string> found;
        std::string line;
        while (std::getline(*in, line)) {
            auto b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos || line[b] == '#') continue;
            if (line.compare(b, 10, "-----BEGIN") == 0) {
                // Never read further, nor kept: the board needs only the public half.
                fail("the key file '" + c_.argument + "' holds a private key: give its public half, the .pub file");
                return std::nullopt;
            }
            if (found) {
                fail("the key file '" + c_.argument + "' holds more than one key line: give one key (a .pub file) at a time");
                return std::nullopt;
            }
            if (line.size() > kKeyLineMost) line.resize(kKeyLineMost + 1);
            found = line;
        }
        if (!found) fail("the key file '" + c_.argument + "' holds no key");
        return found;
    }

    int addkey(UserBase& base, const User& user)
    {
        auto line = keyline();
        if (!line) return 1;
        std::string why;
        auto key = parsepublickey(*line, why);
        if (!key) {
            fail("cannot add the key: " + why);
            return 1;
        }
        switch (base.addkey(user.number, *key, static_cast<std::int64_t>(std::time(nullptr)))) {
        case UserBase::KeyAdded::already:
            fail("user '" + c_.name + "' holds the key " + key->fingerprint + " already");
            return 1;
        case UserBase::KeyAdded::full:
            fail("user '" + c_.name + "' holds " + std::to_string(kKeysPerUserMost) +
                 " keys, as many as a user may: remove one first (--remove-key)");
            return 1;
        case UserBase::KeyAdded::added:
            break;
        }
        done("added key " + key->fingerprint + " (" + keykind(*key) + ") for " + ofuser(user), user.name);
        return 0;
    }

    int removekey(UserBase& base, const User& user)
    {
        // As --list-keys and ssh-keygen -l show it, or without its "SHA256:".
        std::string fingerprint = c_.argument.starts_with("SHA256:") ? c_.argument : "SHA256:" + c_.argument;
        if (!base.removekey(user.number, fingerprint)) {
            fail("user '" + c_.name + "' holds no key " + fingerprint + " (--list-keys shows the keys)");
            return 1;
        }
        done("removed key " + fingerprint + " of " + ofuser(user), user.name);
        return 0;
    }

    int listkeys(UserBase& base, const User& user)
    {
        auto keys = base.keys(user.number);
        out_ << "keys of " << ofuser(user) << shown(user.name) << ":\n";
        for (const auto& k : keys) {
            std::string kind = keykind(k);
            kind.resize(std::max<std::size_t>(kind.size(), 11), ' ');
            out_ << "  " << k.fingerprint << "  " << kind << "  " << when(k.added) << (k.comment.empty() ? "" : "  ")
                 << k.comment << "\n";
        }
        if (keys.empty()) out_ << "  (none)\n";
        return 0;
    }

    std::string shown(const std::string& cp437name) const
    {
        // Control bytes are replaced while the text is still CP437, one byte a character, so each
        // '?' takes exactly the place of one character and the width stays.
        return charset::fromcp437(escapedforshell(cp437name), c_.codeset);
    }

    // A name from before the rule may hold a control byte: never sent raw.
    static std::string escapedforshell(const std::string& cp437name)
    {
        std::string out;
        for (char ch : cp437name) {
            // Where char is signed, a CP437 letter such as 0x82 is -126 and would pass for a
            // control byte without this cast.
            auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0x7F) out += '?';
            else out += ch;
        }
        return out;
    }

    // The name given, in CP437; nullopt (told) when it cannot be one.
    std::optional<std::string> boardname()
    {
        charset::Refusal why;
        auto name = charset::tocp437(c_.name, c_.codeset, why);
        if (!name) {
            switch (why.kind) {
            case charset::Refusal::Kind::lacking:
                fail("the name '" + c_.name + "' cannot be a user name: '" + why.character +
                     "' is not in the board's character set (CP437)");
                break;
            case charset::Refusal::Kind::control:
                fail("the name '" + c_.name + "' cannot be a user name: " + kNameNotPrintable);
                break;
            case charset::Refusal::Kind::broken:
                fail("the name '" + c_.name + "' is not text in the shell's character set (" + c_.codeset + ")");
                break;
            }
            return std::nullopt;
        }
        // A new name follows the whole rule; an existing one need only be found.
        if (c_.action == SysopCommand::Action::add) {
            if (auto fault = namefault(*name)) {
                fail("the name '" + c_.name + "' cannot be a user name: " + *fault);
                return std::nullopt;
            }
        } else if (name->empty()) {
            fail("no user name given");
            return std::nullopt;
        }
        return name;
    }

    int add(UserBase& base, const std::string& name)
    {
        // Spares the sysop from typing a password for a name that is already taken.
        if (base.byname(name)) {
            fail("the name '" + c_.name + "' is taken");
            return 1;
        }
        auto hash = newpassword();
        if (!hash) return 1;
        auto user = base.add(name, *hash);
        // Another program may have added the name while the password was typed, so the base has
        // the last word here, with the same message as above.
        if (!user) {
            fail("the name '" + c_.name + "' is taken");
            return 1;
        }
        done("added user " + std::to_string(user->number) + " ", user->name);
        return 0;
    }

    // Reads, checks and hashes a new password; nullopt (told) when refused.
    std::optional<std::string> newpassword()
    {
        // Declared outside the block below: the passwords are needed after the echo is back on,
        // and are wiped on each way out, exceptions included.
        Secrets s;
        {
            // The inner block ends the silence as soon as reading is over, before the checks and
            // the slow hashing.
            NoEcho quiet(in_);
            if (!readsecret(in_, err_, kPasswordPrompt, quiet.terminal(), s.first)) {
                fail(quiet.terminal() ? "no password given" : "no password on standard input");
                return std::nullopt;
            }
            // Only a terminal is asked twice, since unseen typing may go wrong; from a pipe a
            // second line is never read.
            if (quiet.terminal()) {
                if (!readsecret(in_, err_, "Again: ", true, s.again) || s.again != s.first) {
                    fail("the two passwords did not match");
                    return std::nullopt;
                }
            }
        }
        // Tested apart from the length, so an empty password is refused even when minpassword is
        // 0.
        if (s.first.empty()) {
            fail("the password is empty");
            return std::nullopt;
        }
        // Kept as a caller's keys arrive, so that the same password works at the logon.
        charset::Refusal why;
        auto cp437 = charset::tocp437(s.first, c_.codeset, why);
        if (!cp437) {
            fail(why.kind == charset::Refusal::Kind::lacking
                     ? "the password holds a character that is not in the board's character set (CP437), which no caller could type"
                 : why.kind == charset::Refusal::Kind::control
                     ? "the password holds a control character"
                     : "the password is not text in the shell's character set (" + c_.codeset + ")");
            return std::nullopt;
        }
        s.cp437 = std::move(*cp437);
        // Measured on the CP437 text, where a byte is a character: "größe12" is 9 bytes in UTF-8
        // but counts as 7 here, and is refused when 8 are asked.
        if (s.cp437.size() < c_.minpassword) {
            fail("the password is shorter than " + std::to_string(c_.minpassword) + " characters (--min-password)");
            return std::nullopt;
        }
        return hashpassword(s.cp437, c_.cost);
    }

    int list()
    {
        UserBase base(c_.datadir, {.most = c_.busytimeout});
        auto users = base.list();
        out_ << "number  name                             last logon                 charset          marks\n";
        for (const auto& u : users) {
            std::string number = std::to_string(u.number);
            std::string name = u.name;
            name.resize(std::max(name.size(), kLongestName), ' ');
            out_ << std::string(6 - std::min<std::size_t>(6, number.size()), ' ') << number << "  " << shown(name) << "  "
                 << when(u.lastlogon) << "  " << marks(charsetof(u.terminal), u) << "\n";
        }
        if (users.empty()) out_ << "(no users yet)\n";
        return 0;
    }

    static std::string when(const std::optional<std::int64_t>& t)
    {
        // Padded to the 25 characters of a full date with its offset, which keeps the next column
        // in line.
        if (!t) return "never                    ";
        std::time_t secs = static_cast<std::time_t>(*t);
        std::tm tm{};
        localtime_r(&secs, &tm);
        char date[32], zone[8];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
        std::strftime(zone, sizeof zone, "%z", &tm);
        // strftime writes the offset as "+0100"; the first three characters, a colon and the last
        // two make "+01:00".
        return std::string(date) + std::string(zone, 3) + ":" + std::string(zone + 3, 2);
    }

    // The charset column, padded when marks follow it.
    static std::string marks(std::string charset, const UserListing& u)
    {
        std::string m = std::string(u.sysop ? "sysop" : "") + (u.sysop && u.locked ? "," : "") + (u.locked ? "locked" : "");
        if (m.empty()) return charset;
        charset.resize(std::max<std::size_t>(charset.size(), 15), ' ');
        return charset + "  " + m;
    }

    static std::string charsetof(const TerminalPrefs& t)
    {
        if (!t.charset) return "not known yet";
        std::string name = charsetname(*t.charset);
        return t.charsetchosen ? name + " (chosen)" : name;
    }

    const SysopCommand& c_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

int runsysop(const SysopCommand& command, std::istream& in, std::ostream& out, std::ostream& err)
{
    // Only a busy base is handled here; other exceptions go on to the caller. Command is destroyed
    // on the way, so by the time the message is written the echo is restored and the passwords are
    // wiped.
    try {
        return Command(command, in, out, err).run();
    } catch (const sql::BusyError&) {
        err << "orvane: the user base is busy (another program holds it locked); try again in a moment\n";
        return 1;
    }
}

}  // namespace bbs
