// keys                 the caller's keys, numbered, with what to type next
// keys add [LINE]      a key from its OpenSSH line, pasted (asked for when
//                      not given: a key line is longer than a command line
//                      may be, up to kKeyLineMost)
// keys remove N|FP     by its number in the list or its fingerprint
// The user base answers on its worker; meanwhile the caller's lines go
// nowhere, and the prompt comes back with the answer. Each change is a line
// of the sysop's log.
#include "bbs/commands/keys_command.h"

#include <charconv>
#include <ctime>

#include "bbs/charset/ascii.h"
#include "bbs/log/log.h"
#include "bbs/sessions/lineeditor.h"
#include "bbs/sessions/node.h"
#include "bbs/users/public_key.h"
#include "bbs/users/sign_in.h"
#include "bbs/users/username.h"

namespace bbs {

namespace {

constexpr char kUse[] = "Use: keys, keys add or keys remove N (N as keys lists them).\r\n";
constexpr char kPastePrompt[] = "Paste your public key line (the .pub file), or Enter for none: ";

// The words of the arguments: the first, and the rest as typed.
std::pair<std::string, std::string> firstword(const std::string& args)
{
    auto b = args.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = args.find(' ', b);
    std::string rest = e == std::string::npos ? "" : args.substr(e + 1);
    auto r = rest.find_first_not_of(' ');
    return {asciilower(args.substr(b, e == std::string::npos ? std::string::npos : e - b)),
            r == std::string::npos ? "" : rest.substr(r)};
}

// Runs `work(base, user)` for the caller's own user on the user base's
// worker, then `then(text)` on the loop if the caller is still there: the
// text is shown and the prompt comes back.
template <class Work>
void withuser(const Board& board, Node& n, Work work)
{
    SignIn* signin = board.callers().signin();
    if (!signin) {
        board.callers().write(n.number, "This board keeps no keys.\r\n");
        board.callers().showprompt(n);
        return;
    }
    const int number = n.number;
    const auto visit = n.visit;
    board.callers().holdlines(n);  // a line typed meanwhile waits for the prompt
    std::string name = board.arena().name(number);
    signin->users().run(
        [name, work](UserBase& base) -> std::string {
            auto user = base.byname(name);
            if (!user) return "You are not in the user base.\r\n";
            return work(base, *user);
        },
        [&board, number, visit](Outcome<std::string> out) {
            Node& x = board.callers().node(number);
            if (!x.conn || x.visit != visit) return;
            if (out.trouble != BaseTrouble::none) {
                logline("node " + std::to_string(number) + ": user base: " + out.why);
                board.callers().write(number, out.trouble == BaseTrouble::busy
                                                  ? "The user base is busy; try again in a moment.\r\n"
                                                  : "The user base is not available.\r\n");
            } else {
                board.callers().write(number, *out.value);
            }
            board.callers().showprompt(x);
        });
}

void list(const Board& board, Node& n)
{
    withuser(board, n, [](UserBase& base, const User& user) {
        auto keys = base.keys(user.number);
        if (keys.empty())
            return std::string("You hold no SSH keys. With one, SSH signs you in without a password: type keys add.\r\n");
        std::string text = "Your SSH keys, each signs you in without a password:\r\n";
        int i = 0;
        for (const auto& k : keys) {
            std::string kind = keykind(k);
            kind.resize(std::max<std::size_t>(kind.size(), 11), ' ');
            text += "  " + std::to_string(++i) + "  " + k.fingerprint + "  " + kind + (k.comment.empty() ? "" : "  ") +
                    k.comment + "\r\n";
        }
        return text + "Type keys add to add one, keys remove N to remove one.\r\n";
    });
}

void add(const Board& board, Node& n, const std::string& line)
{
    std::string why;
    auto key = parsepublickey(line, why);
    if (!key) {
        board.callers().write(n.number, "Cannot add the key: " + why + ".\r\n");
        board.callers().showprompt(n);
        return;
    }
    const int number = n.number;
    withuser(board, n, [key = *key, number](UserBase& base, const User& user) {
        switch (base.addkey(user.number, key, static_cast<std::int64_t>(std::time(nullptr)))) {
        case UserBase::KeyAdded::already:
            return std::string("You hold that key already.\r\n");
        case UserBase::KeyAdded::full:
            return "You hold " + std::to_string(kKeysPerUserMost) + " keys, as many as a user may: remove one first.\r\n";
        case UserBase::KeyAdded::added:
            break;
        }
        logline("node " + std::to_string(number) + ": " + logname(user.name) + " added the key " + key.fingerprint + " (" +
                keykind(key) + ")");
        return "Added the key " + key.fingerprint + " (" + keykind(key) + "): SSH signs you in with it from now on.\r\n";
    });
}

void remove(const Board& board, Node& n, const std::string& which)
{
    const int number = n.number;
    withuser(board, n, [which, number](UserBase& base, const User& user) {
        auto keys = base.keys(user.number);
        std::string fingerprint;
        int index = 0;
        auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), index);
        if (ec == std::errc{} && end == which.data() + which.size()) {
            if (index >= 1 && static_cast<std::size_t>(index) <= keys.size()) fingerprint = keys[index - 1].fingerprint;
        } else {
            std::string wanted = which.starts_with("SHA256:") ? which : "SHA256:" + which;
            for (const auto& k : keys)
                if (k.fingerprint == wanted) fingerprint = wanted;
        }
        if (fingerprint.empty() || !base.removekey(user.number, fingerprint))
            return "You hold no key " + which + " (keys lists yours).\r\n";
        logline("node " + std::to_string(number) + ": " + logname(user.name) + " removed the key " + fingerprint);
        return "Removed the key " + fingerprint + ".\r\n";
    });
}

void keys(const Board& board, Node& n, const std::string& args)
{
    auto [verb, rest] = firstword(args);
    if (verb.empty()) {
        list(board, n);
    } else if (verb == "add" && !rest.empty() && std::string("keys ").size() + args.size() >= kLineMax) {
        // The command line ended at its bound: the key on it was cut.
        board.callers().write(n.number, "That key line is longer than a command line takes: type keys add alone, "
                                        "then paste it at the question.\r\n");
        board.callers().showprompt(n);
    } else if (verb == "add" && !rest.empty()) {
        add(board, n, rest);
    } else if (verb == "add") {
        const int number = n.number;
        board.callers().ask(n, kPastePrompt, [&board, number](const std::string& line) {
            Node& x = board.callers().node(number);
            if (line.find_first_not_of(' ') == std::string::npos) {
                board.callers().write(number, "No key added.\r\n");
                board.callers().showprompt(x);
                return;
            }
            add(board, x, line);
        }, false, kKeyLineMost);
    } else if (verb == "remove" && !rest.empty()) {
        remove(board, n, rest);
    } else {
        board.callers().write(n.number, kUse);
        board.callers().showprompt(n);
    }
}

}  // namespace

void installkeyscommand(const Board& board)
{
    board.addcommand("keys", "keys [add|remove N]  your SSH keys, to sign in without a password", keys);
}

}  // namespace bbs
