// What the host itself shows a caller: its texts (wrapped at the caller's
// width, as the caller's terminal needs them), and the notices of others
// (pages, arrivals, the sysop's words), shown at once at the prompt, let
// through by a door that allows them, or kept until the caller is back.
#include "bbs/sessions/callers.h"

#include "bbs/kernel/screen_size.h"
#include "bbs/log/log.h"
#include "bbs/sessions/host_text.h"
#include "bbs/sessions/node.h"
#include "bbs/terminal/terminal_wrap.h"

namespace bbs {

bool Callers::online(int node)
{
    if (node < 0 || node >= nodecount()) return false;
    Node& n = *nodes_[static_cast<std::size_t>(node)];
    return n.conn && n.loggedon;
}

std::string Callers::wrapped(int node, std::string_view text, int column)
{
    return wraptext(text, wrapwidth(arena_.screenwidth(node)), column);
}

void Callers::write(int node, std::string_view bytes)
{
    Node& n = this->node(node);
    if (n.conn) n.conn->write(wrapped(node, bytes, n.conn->column()));
}

std::string Callers::shown(int node, std::string_view text)
{
    Node& n = this->node(node);
    return hosttext(text, !n.conn || (n.conn->charset() == Charset::Cp437 && n.conn->obeysc1()));
}

void Callers::showtext(int node, std::string_view doortext, bool interjected)
{
    std::string text;
    for (char c : doortext) {
        text += c;
        if (c == '\r') text += '\n';
    }
    Node& n = this->node(node);
    if (!n.conn) return;
    if (n.door_ == 0 || interjected) {
        // Not the node's own door speaking: on its own line, like a notice.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
        interject(node, text);
        return;
    }
    // The node's own door: its text starts on a line of its own when the
    // caller's cursor is not at a line's start (the caller typed part of a
    // line, or the door left one open), unless it starts with a line end.
    if (!n.conn->atlinestart() && !text.empty() && text[0] != '\r' && text[0] != '\n') text.insert(0, "\r\n");
    n.conn->write(text);
}

void Callers::interject(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn) return;
    // At the prompt the line is redrawn below the text: an ANSI terminal
    // clears it first. In a door whose lines the host reads, the door's
    // question and what the caller typed at it are drawn again below the
    // text (as the screen showed them); while the door reads the keys
    // itself, its own line is left standing.
    std::string out;
    std::string redraw;
    if (n.door_ == 0) {
        redraw = wrapped(node, n.prompt_, 0) + n.editor_.shown();
    } else if (const std::string* line = n.conn->line(); line && kernel_.port(node).holder() == 0) {
        redraw = *line;
    } else {
        redraw = n.editor_.shown();
    }
    if (n.door_ == 0 && arena_.ansi(node)) {
        out = "\r\x1b[K";
    } else if (!n.conn->atlinestart()) {
        out = "\r\n";
    }
    out += wrapped(node, shown(node, text), 0);
    out += "\r\n";
    out += redraw;
    n.conn->write(out);
}

void Callers::notify(int node, const std::string& text)
{
    Node& n = this->node(node);
    if (!n.conn || !n.loggedon) return;
    if (n.door_ && !n.noticesallowed_) {
        // Kept in order up to a bound, and then one line says that more came.
        // (Nothing is written meanwhile, so a caller who does not read is not
        // at risk from these.)
        if (n.notices_.size() < kNoticesKept) {
            n.notices_.push_back(text);
        } else if (n.notices_.size() == kNoticesKept) {
            n.notices_.emplace_back(kNoticesLost);
        }
        return;
    }
    // The caller does not read: others' notices must not be what cuts it off.
    if (n.conn->queued() > kNoticeDropBound) {
        if (n.dropped_++ == 0) logline(nodename(node) + ": notices dropped (output not read)");
        return;
    }
    interject(node, text);
}

void Callers::flushnotices(int node)
{
    Node& n = this->node(node);
    while (!n.notices_.empty() && n.conn) {
        std::string t = std::move(n.notices_.front());
        n.notices_.pop_front();
        interject(node, t);
    }
}

void Callers::allownotices(int node)
{
    this->node(node).noticesallowed_ = true;
    flushnotices(node);
}

void Callers::holdnotices(int node) { this->node(node).noticesallowed_ = false; }

}  // namespace bbs
