// The door's side of a call: a door started on a node, the port handed to
// it and taken back, two callers met in a chat and parted, the ready signal
// between their doors, and the node's return when the door ends.
#include "bbs/sessions/callers.h"

#include <algorithm>

#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "bbs/users/username.h"

namespace bbs {

void Callers::doorstarted(Node& n, int task, word mailbox, const std::string& activity)
{
    n.door_ = task;
    n.atprompt = false;
    n.typedahead_.clear();
    n.noticesallowed_ = false;
    n.editor_.clear();
    n.editor_.sethistory(false);
    n.online = nullptr;
    n.onekey_ = nullptr;
    n.prompt_.clear();
    n.readyfrom_.clear();
    n.signalled_ = false;
    n.signalledto_ = -1;
    arena_.setstatus(n.number, kNodeDoor);
    arena_.setactivity(n.number, activity);
    arena_.setdoormailbox(n.number, mailbox);
}

// A split chat sets a scrolling region on its caller's screen and gives it
// back when it ends; a door that could not (it crashed, or the host ends the
// call before the door's last bytes) leaves it set, even in the caller's
// terminal after the call. So the host resets it for a caller who chose the
// split screen, or has it by default (a screen tall enough), keeping the
// cursor where it is (a terminal that takes the split screen takes cursor
// save and restore).
std::string Callers::screenback(const Node& n) const
{
    if (arena_.ansi(n.number) == 0) return {};
    const word layout = arena_.chatlayout(n.number);
    const bool split = layout == kLayoutSplit ||
                       (layout == kLayoutNotChosen && arena_.screenheight(n.number) >= kSplitLeastRows);
    if (!split) return {};
    return "\x1b" "7\x1b[r\x1b" "8";
}

int Callers::nodeof(const std::string& name, int except) const
{
    for (const auto& n : nodes_)
        if (n->number != except && n->conn && samename(arena_.name(n->number), name)) return n->number;
    return -1;
}

void Callers::meet(int from, int to)
{
    Node& a = node(from);
    Node& b = node(to);
    a.signalledto_ = to;
    if (b.signalledto_ != from || a.chatwith_ >= 0 || b.chatwith_ >= 0 || a.door_ == 0 || b.door_ == 0) return;
    a.chatwith_ = to;
    b.chatwith_ = from;
    a.chatname_ = arena_.name(to);
    b.chatname_ = arena_.name(from);
    a.chatlead_ = false;
    b.chatlead_ = true;
    a.chatsince_ = b.chatsince_ = clock_.now();
    logline(nodename(to) + ": chat with " + logname(b.chatname_) + " on node " + std::to_string(from));
}

// The first of the two doors to end ends the chat for the log.
void Callers::part(Node& n)
{
    n.signalledto_ = -1;
    if (n.chatwith_ < 0) return;
    Node& other = node(n.chatwith_);
    Node& lead = n.chatlead_ ? n : other;
    logline(nodename(lead.number) + ": chat with " + logname(lead.chatname_) + " on node " +
            std::to_string(lead.chatwith_) + " ended after " +
            visitlength(clock_.now() - lead.chatsince_));
    for (Node* x : {&n, &other}) {
        x->chatwith_ = -1;
        x->chatname_.clear();
        x->chatlead_ = false;
    }
}

void Callers::readysignal(int from, int to)
{
    if (from < 0 || from >= nodecount() || to < 0 || to >= nodecount()) return;
    node(from).signalled_ = true;
    meet(from, to);
    Node& n = node(to);
    // A caller whose door signalled already has chosen (the signal answers
    // it); one whose door reads the keys itself is not at the question.
    if (!n.conn || !n.loggedon || n.door_ == 0 || n.signalled_ || kernel_.port(to).holder() != 0) return;
    if (std::find(n.readyfrom_.begin(), n.readyfrom_.end(), from) != n.readyfrom_.end()) return;
    const std::string name = arena_.name(from);
    if (name.empty()) return;
    n.readyfrom_.push_back(from);
    interject(to, name + " is waiting to chat with you: type " + name + ".");
}

void Callers::handport(int node, int task)
{
    Port& port = kernel_.port(node);
    port.setholder(task);
    // A door takes its port for the chat itself, past its ready wait: the
    // handshake is over, and a re-signal would only wake both sides for
    // nothing (the door passes over it).
    endreadywait(this->node(node));
    // What the caller typed at the line input goes to the door instead, its
    // echo erased (but for a masked line, which is not the door's).
    Node& n = this->node(node);
    const std::string typed = n.editor_.masked() ? std::string() : n.editor_.typed();
    n.editor_.clear();
    if (typed.empty()) return;
    std::string erase;
    for (std::size_t i = 0; i < typed.size(); ++i) erase += "\b \b";
    write(node, erase);
    for (char c : typed) port.input(static_cast<std::uint8_t>(c));
}

bool Callers::takeportback(int node, int task)
{
    Port& port = kernel_.port(node);
    if (port.holder() != task) return false;  // nothing to give back
    port.setholder(0);
    std::vector<std::uint8_t> left;
    while (port.hasinput()) left.push_back(port.getc());
    giveback(node, left);
    return true;
}

// Each request is answered once: a later one, or the door's end (taskended
// counts it too), makes an earlier answer stale.
void Callers::endreadywait(Node& n)
{
    n.readywait_++;
    n.resignal_.cancel();
}

void Callers::taskended(int task, const std::string& how)
{
    for (auto& np : nodes_) {
        Node& n = *np;
        if (n.door_ != task) continue;
        part(n);
        logline(nodename(n.number) + ": door end, " + how);
        n.door_ = 0;
        // The port comes back with the door, also from a child it left
        // behind, and keys typed for it do not wait for the next door.
        kernel_.port(n.number).setholder(0);
        kernel_.port(n.number).clearinput();
        dropheld(n);
        n.noticesallowed_ = false;
        endreadywait(n);
        n.readyfrom_.clear();
        n.signalled_ = false;
        arena_.setdoormailbox(n.number, 0);
        if (n.conn && !stopping()) {
            arena_.setstatus(n.number, kNodePrompt);
            arena_.setactivity(n.number, kActivityPrompt);
            n.editor_.clear();
            n.editor_.setmasked(false);
            // A door may leave its colours set; the host's own text starts plain.
            std::string out = screenback(n) + (arena_.ansi(n.number) ? "\x1b[0m\r\n" : "\r\n");
            for (auto& t : n.notices_) out += shown(n.number, t) + "\r\n";
            n.notices_.clear();
            write(n.number, out);
            showprompt(n);
        } else if (!n.conn) {
            freenode(n);
        }
    }
}

}  // namespace bbs
