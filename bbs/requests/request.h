// A door's request to the host, and the table of handlers by request type.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "bbs/kernel/mailbox.h"
#include "protocol/words.h"

namespace bbs {

class Host;

struct Request {
    word mailbox;
    int sender;                         // task number
    int node;                           // the sender's node, -1 none
    const Message& message;
    word type() const;
    word arg() const;
    std::span<const std::uint8_t> bytes() const { return message.bytes; }
    // The text behind the two header words, up to its NUL or the end.
    std::string text() const;
};

// Each request type with the fewest bytes it takes: a shorter request is
// refused at the dispatch, so a handler reads what it was registered for.
class RequestTable {
public:
    using Handler = std::function<void(Host&, const Request&)>;
    struct Entry {
        std::size_t least = 0;
        Handler handler;
    };
    void add(word type, std::size_t least, Handler h) { handlers_[type] = Entry{least, std::move(h)}; }
    const Entry* find(word type) const;

private:
    std::map<word, Entry> handlers_;
};

}  // namespace bbs
