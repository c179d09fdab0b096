// Signing in on a transport that asks for the name and password itself (SSH):
// the same user base and the same Argon2id check as the logon's Password
// question, with the check off the event loop.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bbs {

class SignIn {
public:
    virtual ~SignIn() = default;
    // The name as registered, in its own letter case; nullopt when the name is
    // not registered. Throws sql::Error when the user base cannot be read.
    virtual std::optional<std::string> registered(const std::string& name) = 0;
    // Checks `password` for the registered `name` (from `peer`, "ADDR:PORT")
    // off the event loop. `then` runs on the loop with true when it is right,
    // and not at all once `alive` has expired.
    virtual void check(const std::string& peer, const std::string& name, std::string password,
                       std::weak_ptr<void> alive, std::function<void(bool right)> then) = 0;
};

}  // namespace bbs
