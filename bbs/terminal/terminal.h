// The terminal layer: one per caller, between the caller's connection (any
// kind: telnet, SSH, a browser's WebSocket) and everything the host and the
// doors write and read. Doors see one world, CP437 bytes one a column and
// ANSI-BBS screen codes, whatever the caller's terminal speaks.
//
// Character set: a transport that knows its terminal speaks UTF-8 (a
// browser) says so (Connection::knownutf8). Otherwise, at connect, the host
// asks the terminal where its cursor is (ESC [6n), prints one two-byte UTF-8
// character, asks again and erases what it printed: a terminal that moved
// one column decodes UTF-8, one that moved two (or answers nothing within
// the probe's time-out) is taken as CP437. While the probe runs, what the
// host writes waits and what the caller types is kept; both go on when the
// answer comes or the time-out passes, so a logon waits at most that long.
// The answers are never typed keys (see KeyReader). The logon may set the
// character set the user chose or last had (setcharset).
//
// C1: the same probe then asks with the 8-bit CSI (9Bh 6 n) and again with
// ESC [ 6 n. A terminal that obeys 9Bh as CSI answers the first at the first
// column; one that shows it as CP437's cent sign answers only the second,
// three columns on (the probe's blanks then cover "¢6n"). Only a terminal
// found to obey C1 (obeysc1) has CP437's letters 80h-9Fh kept from the
// host's showing of others' words; one that answered no probe is not taken
// to obey. A terminal in 8-bit mode that answers with 8-bit C1 (9Bh ... R)
// is not read as answering: its answer arrives as typed bytes.
//
// Input goes through a KeyReader, output through a ScreenWriter; a
// CursorColumn follows where the caller's cursor is, in the writer's pass.
//
// The layer tells its owner what happens by name (TerminalEvents): a key's
// way in is transport -> Terminal::received -> TerminalEvents::keystyped, and
// its echo's way out is PortSink::write -> Terminal::write -> the transport.
// The transport's own handlers (Connection::Handlers) lead only into this
// layer.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bbs/clock.h"
#include "bbs/connection/connection.h"
#include "bbs/asio.h"
#include "bbs/terminal/terminal_keys.h"
#include "bbs/terminal/terminal_screen.h"

namespace bbs {

inline constexpr std::chrono::milliseconds kProbeTimeout{1000};

// What a caller's terminal layer tells the host, one named call each.
class TerminalEvents {
public:
    virtual ~TerminalEvents() = default;
    // The caller typed these keys (CP437, one byte a key).
    virtual void keystyped(const std::uint8_t* keys, std::size_t n) = 0;
    // A cursor key for the host's line input (never a key a door reads).
    virtual void editkeytyped(EditKey k) = 0;
    // The screen size the client reports, at the start and at every resize
    // (columns, rows; 0 for what it does not know).
    virtual void screenresized(int columns, int rows) = 0;
    virtual void terminaltyped(const std::string& type) = 0;  // the terminal type the client reports
    virtual void outputdrained() = 0;  // output queue emptied or below the port's bound
    virtual void outputgrew() = 0;     // output queued, by whoever wrote it
    virtual void connectionclosed(const std::string& why) = 0;  // once, posted (never from inside a call)
    // The caller takes ANSI screen codes (asked at logon).
    virtual bool takesansi() const = 0;
    // The character set found at connect, and whether the terminal answered.
    virtual void charsetfound(Charset c, bool answered) = 0;
};

class Terminal final : public Connection {
public:
    using Factory = std::function<std::unique_ptr<Connection>(Handlers)>;

    // Builds the connection with `make`, handing it handlers that pass its
    // bytes through this layer to `events`, which the layer keeps as long as
    // the connection lives. The probe's time-out and the wait for the rest
    // of an escape sequence run on `clock`.
    Terminal(Clock& clock, std::unique_ptr<TerminalEvents> events, const Factory& make,
             std::chrono::milliseconds probetimeout = kProbeTimeout);
    ~Terminal() override;

    void start() override;
    std::string peer() const override { return inner_->peer(); }
    using Connection::write;
    void write(const std::uint8_t* bytes, std::size_t n) override;
    std::size_t queued() const override { return inner_->queued() + held_.size(); }
    void close(bool now = false) override;
    bool open() const override { return inner_->open(); }
    bool atlinestart() const override;
    void setreading(bool on) override { inner_->setreading(on); }
    bool knownutf8() const override { return inner_->knownutf8(); }
    bool knownansi() const override { return inner_->knownansi(); }
    std::string signedin() const override { return inner_->signedin(); }
    std::string offeredname() const override { return inner_->offeredname(); }
    std::string transport() const override { return inner_->transport(); }

    Charset charset() const { return screen_.charset(); }
    void setcharset(Charset c);
    // What the terminal itself showed at connect: nullopt when it did not answer.
    std::optional<Charset> answered() const { return answered_; }
    bool probing() const { return probing_; }
    // The terminal answered the 8-bit CSI question: it obeys 80h-9Fh as C1.
    bool obeysc1() const { return obeysc1_; }
    // The caller's cursor column and the line it stands on (CursorColumn).
    int column() const { return cursor_.column(); }
    const std::string* line() const { return cursor_.line(); }

private:
    void received(const std::uint8_t* p, std::size_t n);
    void deliver(const std::string& keys);
    void report(CursorReport r);
    void probed(std::optional<Charset> result);
    void armescape();

    std::unique_ptr<TerminalEvents> events_;  // outlives inner_, which calls it
    std::chrono::milliseconds probetimeout_;
    std::unique_ptr<Connection> inner_;
    KeyReader keys_;
    KeyReader scan_;            // finds the probe's answers in what comes meanwhile
    ScreenWriter screen_;
    CursorColumn cursor_;
    bool probing_ = false;
    std::optional<int> firstcol_;
    std::optional<Charset> answered_;
    std::optional<Charset> found_;     // what the first two answers showed
    bool obeysc1_ = false;
    std::string held_;          // written during the probe, board bytes
    std::string screenout_;     // what write() sends, kept for the next (up to kScreenBufferKept)
    static constexpr std::size_t kScreenBufferKept = 16 * 1024;
    std::string typed_;         // typed during the probe, raw
    Timer probetimer_;
    Timer escapetimer_;
    KeyReader::Waiting armed_ = KeyReader::Waiting::Nothing;  // what the escape timer runs for
    std::uint64_t arming_ = 0;  // counts settings of the escape timer
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for timer handlers already on their way
};

}  // namespace bbs
