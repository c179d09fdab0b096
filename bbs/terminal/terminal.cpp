#include "bbs/terminal/terminal.h"

namespace bbs {

namespace {

// Home column, a report, one two-byte UTF-8 character (e acute), a report;
// home again, the report asked with the 8-bit CSI (9Bh) and once more with
// ESC [; then blanks over whatever a terminal that knows no escape codes
// printed (and over the "¢6n" of one that shows 9Bh as its letter).
constexpr char kProbe[] = "\r\x1b[6n\xc3\xa9\x1b[6n\r\x9b" "6n\x1b[6n\r            \r";

}  // namespace

Terminal::Terminal(Clock& clock, std::unique_ptr<TerminalEvents> events, const Factory& make,
                   std::chrono::milliseconds probetimeout)
    : events_(std::move(events)), probetimeout_(probetimeout), probetimer_(clock), escapetimer_(clock)
{
    Handlers inner;
    inner.bytes = [this](const std::uint8_t* p, std::size_t n) { received(p, n); };
    inner.size = [this](int columns, int rows) { events_->screenresized(columns, rows); };
    inner.ttype = [this](const std::string& type) { events_->terminaltyped(type); };
    inner.drained = [this] { events_->outputdrained(); };
    inner.grew = [this] { events_->outputgrew(); };
    inner.closed = [this](const std::string& why) { events_->connectionclosed(why); };
    inner_ = make(std::move(inner));
    scan_.onreport = [this](CursorReport r) { report(r); };
    keys_.onedit = [this](EditKey k, std::string& before) {
        deliver(before);
        before.clear();
        events_->editkeytyped(k);
    };
}

Terminal::~Terminal() = default;

void Terminal::start()
{
    inner_->start();
    if (inner_->knownutf8()) {
        probed(Charset::Utf8);
        return;
    }
    probing_ = true;
    inner_->write(std::string_view(kProbe, sizeof kProbe - 1));
    probetimer_.expires_after(probetimeout_);
    probetimer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const error_code& ec) {
        // What the terminal answered stands; C1 was not found obeyed.
        if (!ec && !alive.expired() && probing_) probed(found_);
    });
}

void Terminal::write(const std::uint8_t* bytes, std::size_t n)
{
    if (probing_) {
        // The cursor is followed now, the screen when the probe ends.
        cursor_.follow(bytes, n);
        held_.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    // The buffer is kept from write to write (no allocation a key); taken
    // out while in use, so a write from inside the transport's gets one of
    // its own.
    std::string out = std::move(screenout_);
    out.clear();
    screen_.write(bytes, n, events_->takesansi(), out, &cursor_);
    if (!out.empty()) inner_->write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    if (out.capacity() <= kScreenBufferKept) screenout_ = std::move(out);
}

void Terminal::close(bool now)
{
    if (probing_) probed(found_);  // what was written goes out before the close
    inner_->close(now);
}

bool Terminal::atlinestart() const { return cursor_.column() == 0; }

void Terminal::setcharset(Charset c)
{
    keys_.setcharset(c);
    screen_.setcharset(c);
}

void Terminal::received(const std::uint8_t* p, std::size_t n)
{
    if (probing_) {
        typed_.append(reinterpret_cast<const char*>(p), n);
        std::string ignored;
        scan_.feed(p, n, ignored);  // may end the probe
        return;
    }
    std::string keys;
    keys_.feed(p, n, keys);
    armescape();
    deliver(keys);
}

void Terminal::deliver(const std::string& keys)
{
    if (!keys.empty()) events_->keystyped(reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size());
}

void Terminal::armescape()
{
    // Armed for what the reader waits for now: a lone ESC that turns into the
    // start of a sequence gets the sequence's longer wait, counted afresh.
    KeyReader::Waiting now = keys_.waiting();
    if (now == armed_) return;
    armed_ = now;
    ++arming_;
    if (now == KeyReader::Waiting::Nothing) {
        escapetimer_.cancel();
        return;
    }
    escapetimer_.expires_after(keys_.wait());
    escapetimer_.async_wait([this, alive = std::weak_ptr<bool>(alive_), arming = arming_](const error_code& ec) {
        // A handler already on its way when the timer was set anew is stale.
        if (ec || alive.expired() || arming != arming_) return;
        armed_ = KeyReader::Waiting::Nothing;
        std::string keys;
        keys_.expire(keys);
        deliver(keys);
    });
}

void Terminal::report(CursorReport r)
{
    if (!probing_) return;
    if (!firstcol_) {
        firstcol_ = r.col;
        return;
    }
    if (!found_) {
        // One column for the character: the terminal decoded UTF-8.
        found_ = r.col - *firstcol_ == 1 ? Charset::Utf8 : Charset::Cp437;
        return;
    }
    // The next report is the 8-bit question's, still at the first column,
    // from a terminal that obeys C1; else the one after "¢6n", three columns on.
    obeysc1_ = r.col == 1;
    probed(found_);
}

void Terminal::probed(std::optional<Charset> result)
{
    probing_ = false;
    probetimer_.cancel();
    answered_ = result;
    setcharset(result.value_or(Charset::Cp437));
    events_->charsetfound(charset(), result.has_value());
    std::string held = std::move(held_);
    held_.clear();
    if (!held.empty()) {
        std::string out;
        screen_.write(reinterpret_cast<const std::uint8_t*>(held.data()), held.size(), events_->takesansi(), out);
        if (!out.empty()) inner_->write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    }
    std::string typed = std::move(typed_);
    typed_.clear();
    // What the caller typed meanwhile, read as the terminal's character set;
    // the answers in it are sequences, which the reader drops.
    if (!typed.empty()) received(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
}

}  // namespace bbs
