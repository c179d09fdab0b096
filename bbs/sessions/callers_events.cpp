// The events of a caller's connection, by name: what the terminal layer tells
// Callers (TerminalEvents), for one visit of one node. Each is passed on
// only while the connection is still the node's: a connection that gave way
// for a newer caller closes off its node, and must not reach the next
// caller's. A key's way in goes on in Callers::input (callers_input.cpp).
#include <memory>
#include <string>
#include <utility>

#include "bbs/kernel/screen_size.h"
#include "bbs/log/log.h"
#include "bbs/sessions/callers.h"
#include "bbs/sessions/node.h"

namespace bbs {

class Callers::VisitEvents final : public TerminalEvents {
public:
    VisitEvents(Callers& callers, int number, std::uint64_t visit) : c_(callers), number_(number), visit_(visit) {}

    void keystyped(const std::uint8_t* keys, std::size_t n) override
    {
        if (Node* x = mine()) c_.input(*x, keys, n);
    }
    void editkeytyped(EditKey k) override
    {
        if (Node* x = mine()) c_.editkey(*x, k);
    }
    void screenresized(int columns, int rows) override
    {
        if (Node* x = mine()) c_.resized(*x, columns, rows);
    }
    void terminaltyped(const std::string& type) override
    {
        if (Node* x = mine()) x->ttype = type.substr(0, 40);
    }
    void outputdrained() override
    {
        if (Node* x = mine()) c_.outputdrained(*x);
    }
    // The host's own output (echo, notices, texts) fills the queue too.
    void outputgrew() override
    {
        if (mine()) c_.kernel_.port(number_).publish();
    }
    // A connection that gave way for a newer caller only leaves its visit.
    void connectionclosed(const std::string& why) override
    {
        if (Node* x = mine()) c_.hangup(*x, why);
        else c_.leftnode(number_, visit_);
    }
    bool takesansi() const override { return mine() && c_.arena_.ansi(number_) != 0; }
    void charsetfound(Charset c, bool answered) override
    {
        if (Node* x = mine()) c_.charsetfound(*x, c, answered);
    }

private:
    Node* mine() const
    {
        Node& x = c_.node(number_);
        return x.visit == visit_ && x.conn ? &x : nullptr;
    }

    Callers& c_;
    const int number_;
    const std::uint64_t visit_;
};

std::unique_ptr<TerminalEvents> Callers::visitevents(int number, std::uint64_t visit)
{
    return std::make_unique<VisitEvents>(*this, number, visit);
}

// Kept current for the whole call, also while a door runs: the chat door
// reads the size from the user table at each wrap and redraws its split
// screen when it changes.
void Callers::resized(Node& x, int columns, int lines)
{
    const int number = x.number;
    // A client that reports its window speaks its protocol: no silent
    // holder (once: a window size sent again and again shows no more).
    if (!x.loggedon && !std::exchange(x.spoke_, true)) x.admission_.progress();
    // As bbs/kernel/screen_size.h takes a report: a width of 0 means the
    // client does not know, a huge one or a huge height is clamped.
    const word w = reportedwidth(columns);
    const word rows = reportedheight(lines);
    if (arena_.screenwidth(number) == w && arena_.screenheight(number) == rows) return;
    arena_.setscreenwidth(number, w);
    arena_.setscreenheight(number, rows);
    // A door waiting for a key redraws now, not at its next second.
    kernel_.notifyall();
}

void Callers::outputdrained(Node& x)
{
    const int number = x.number;
    kernel_.portdrained(number);
    if (x.dropped_ == 0 || !x.conn || x.conn->queued() > kNoticeDropBound) return;
    // The caller reads again: say what it missed.
    std::size_t d = x.dropped_;
    x.dropped_ = 0;
    notify(number, std::to_string(d) + (d == 1 ? " notice was" : " notices were") + " dropped while you were away.");
}

void Callers::charsetfound(Node& x, Charset c, bool answered)
{
    logline(nodename(x.number) + ": terminal " + charsetname(c) + (answered ? "" : " (no answer to the cursor report)"));
    // A terminal's answer to the probe shows a caller there; a browser's
    // call, whose character set its transport gives without asking, shows
    // nothing by its connect alone (its page's first message does).
    if (answered && !x.loggedon && x.conn && !x.conn->knownutf8()) x.admission_.progress();
}

}  // namespace bbs
