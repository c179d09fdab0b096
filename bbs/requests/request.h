// A door's request to the host, and the table of requests by type: for each
// the fewest bytes it takes, who may send it, and its handler.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "bbs/kernel/mailbox.h"
#include "protocol/words.h"

namespace bbs {

class RequestContext;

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

// Who may send a request, as flags of its row. The dispatcher checks them
// all before the handler runs, in this order, and refuses (logged, nothing
// changed) at the first that fails; a handler checks only what the request
// says (its far pointers, the nodes it names), never its sender.
enum class From : unsigned {
    anyone = 0,
    node = 1u << 0,          // the sender serves a node
    nodemailbox = 1u << 1,   // sent on the host mailbox of the sender's node (not mailbox 0)
    ownnode = 1u << 2,       // the node word after the type is the sender's own
    nodesdoor = 1u << 3,     // the sender is the door of its node, not a task the door started
    owntask = 1u << 4,       // the record's task id word (at Row::taskid) names the sender
};
constexpr From operator|(From a, From b) { return From(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }
constexpr bool has(From set, From f) { return (static_cast<unsigned>(set) & static_cast<unsigned>(f)) != 0; }

// Each request type's row: a shorter request than `least` is refused at the
// dispatch, so a handler reads what it was registered for; `from` says who
// may send it (`taskid`: where its task id word lies, with From::owntask).
class RequestTable {
public:
    using Handler = std::function<void(RequestContext&, const Request&)>;
    struct Row {
        std::size_t least = 0;
        From from = From::anyone;
        std::size_t taskid = 0;
    };
    struct Entry {
        Row row;
        Handler handler;
    };
    // Throws std::logic_error for a row whose task id word lies past its least size.
    void add(word type, Row row, Handler h);
    const Entry* find(word type) const;

private:
    std::map<word, Entry> handlers_;
};

}  // namespace bbs
