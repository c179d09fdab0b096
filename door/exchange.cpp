// The chat itself. Each door reads only its own caller's keys: it echoes each
// on the own screen and writes it straight to the partner's port, wrapping
// words at each screen's width. The partner's door does the same the other
// way, so neither door ever reads what the other writes.
//
// Screens that change under the chat. The host keeps each caller's screen
// width, height and chosen layout in the node's user record for the whole
// call (a resize changes them at once), and the door reads them when it
// decides, never from a copy: the width when it tests for a wrap, so after a
// resize the next wrap on that screen is at the new width. A screen whose
// width stays put gets the same bytes as if it were read once. A width of 0
// never wraps.
//
// A line that a narrower screen catches already at or past its new last
// column is ended at the next character: the terminal has wrapped or cut
// that line itself, so the word on it is not rubbed out and moved (the
// rubouts could not reach back over the terminal's own wrap, and the word
// would show twice); the text goes on, on a fresh line.
//
// Two layouts, each screen drawn as its own caller chose (a caller who chose
// none gets split where it can work, lines elsewhere, and no word about it):
//
//   lines  both callers' text in turn on the one screen, each in its own
//          colour: the bytes of this door from before there were layouts.
//   split  for an ANSI screen of a known height of at least kSplitLeastRows
//          rows: a divider line with both names halfway down; the partner's
//          text scrolls above it and the caller's own below it, each part a
//          scrolling region (DECSTBM) of its own, wrapped at the screen's
//          width, with backspace and Enter acting in their own part.
//
// In a split screen two doors write: the own door the lower part, the
// partner's door the upper part. Neither knows where the other left the
// cursor, so each piece of output places it first, at the row and column
// its writer keeps for its own part, and goes to the port as one block
// (portwriteblock), which the host takes whole: the other door's bytes never
// land inside it, where they would be drawn at this piece's cursor. Between pieces the screen's scrolling
// region is its lower part and the cursor stands where its caller types: the
// own door leaves it so, and the partner's door brackets each piece with
// save and restore cursor (DECSC, DECRC), setting the upper region only for
// a piece that moves to a new line, and the lower one back before the
// restore. A split screen is drawn by both doors, each its own rows: the
// own door the divider and the lower part, erasing from the divider down;
// the partner's door the upper part, row by row, erasing each row. So it
// does not matter which comes first, at the start of the chat (where the
// partner's door may start writing before the own door has drawn), and
// when a screen becomes split or a split one is resized: each door draws
// again when it sees the change (every door waiting for a key wakes at a
// resize), with what was said (door/said.h: each door keeps its own
// caller's text). Each part shows the last rows
// of its caller's text, as many as it holds, wrapped at the new width, and
// goes on from the end of its last row. Leaving the chat resets the
// scrolling region and leaves the cursor on a fresh line at the bottom,
// below all the chat, where the texts of the end are shown.
#include "door/exchange.h"

#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/said.h"
#include "hostif/dataarea.h"
#include "hostif/kernel_calls.h"
#include "platform/realmem.h"

namespace {

constexpr word kKeyWaitLimit = 1000;   // most bytes taken from the mailbox here
constexpr word kWordRoom = 200;
constexpr byte kEsc = 27;
constexpr byte kBackspace = 8;
constexpr byte kEnter = 13;
const char kRubout[] = "\b \b";
const char kNewline[] = "\r\n";
const char kSaveCursor[] = "\x1b" "7";
const char kRestoreCursor[] = "\x1b" "8";
const char kWholeScreen[] = "\x1b[r";
const char kClearScreen[] = "\x1b[2J\x1b[H";
const char kClearBelow[] = "\x1b[J";
const char kClearRow[] = "\x1b[2K";
const char kDividerColour[] = "\x1b[0;1;37;44m";

// The higher-numbered node types in bright cyan, the lower in bright magenta;
// each screen rests in its own caller's colour and every partner character is
// switched into the partner's colour and back.
const char kHigherColour[] = "\x1b[1;36m";
const char kLowerColour[] = "\x1b[1;35m";
const char kHigherFormat[] = "\x1b[1;36m%c\x1b[1;35m";
const char kLowerFormat[] = "\x1b[1;35m%c\x1b[1;36m";

// A screen as its caller's records stand.
struct Screen {
    word width;
    word height;
    bool split;
};

bool samescreen(const Screen& a, const Screen& b)
{
    return a.width == b.width && a.height == b.height && a.split == b.split;
}

Screen screenof(sword node, word ansi)
{
    Screen s;
    s.width = userscreenwidth(node);
    s.height = userscreenheight(node);
    const word layout = userchatlayout(node);
    s.split = ansi == 1 && (layout == kLayoutSplit || layout == kLayoutNotChosen) && s.height >= kSplitLeastRows;
    return s;
}

// The rows of a split screen: the upper part, the divider, the lower part.
struct Part {
    word top;
    word bottom;
};

word dividerrow(word height) { return static_cast<word>(height / 2); }
Part upperpart(word height) { return {1, static_cast<word>(dividerrow(height) - 1)}; }
Part lowerpart(word height) { return {static_cast<word>(dividerrow(height) + 1), height}; }

// One side of the chat: a screen, what this door wrote on its current line,
// and, on a split screen, where in its part this door's text stands.
struct Side {
    sword port;
    bool own;             // the own screen (its lower part), else the partner's (its upper part)
    word ansi;            // the screen's caller takes ANSI
    sword column;
    const char* format;   // null: characters go alone
    Screen seen;          // the screen as this door last wrote to it
    word row;             // split: the row of this door's current line
    bool overdue;         // lines: a narrower screen caught the line past its new last column
};

struct Word {
    byte text[kWordRoom];
    word length;
};

Side ownside;
Side partnerside;
Word current;
Said said;
bool chatting = false;

// A piece for a split screen, gathered here and sent as one block. Its slot
// in the data area is the long text's: no long text is shown while a piece
// is on its way. Each of the two ports has a piece of its own: while the
// next key is already waiting (a paste), a key's piece is held open instead
// of closed, and the next key's piece on that port goes on inside it, where
// this door's place is already the cursor; the held piece is closed and sent
// when the door finds no key waiting, before anything else is written to
// its port, and when it is half full. So a paste reaches each screen in
// blocks of many keys, each block as the keys would have drawn it one by
// one, instead of a block, a call to the host and a cursor placed a key.
constexpr word kPieceSlot = kSlotText;
constexpr word kPieceRoom = kSlotTextRoom;
constexpr word kPieceGoesOn = kPieceRoom / 2;   // a held piece longer than this is closed first
struct Piece {
    sword port;
    bool held;       // open between keys; its close put off
    bool scrolled;   // a key in it set the scrolling region to the part: the close sets it back
    word row;        // held: where its last key left the cursor (the side's row and column then)
    sword column;
    word length;
    byte bytes[kPieceRoom];
};
Piece pieces[2];     // the own port's and the partner's
Piece* piece = nullptr;   // the one being written, if any

Piece& pieceof(sword port) { return port == ownside.port ? pieces[0] : pieces[1]; }

void sendblock(sword port, word length)
{
    // Without room none of it is taken: wait for room (the host holds the
    // status call until it comes) and offer it again. Refused with room to
    // spare (the port is not this door's to write just now), it is dropped
    // as a refused byte is, after one more offer for room that came between.
    int refused = 0;
    while (portwriteblock(port, dataptr(kPieceSlot), length) == 0) {
        word status = portstatus(port);
        if ((status & kPortCarrier) == 0)
            return;
        if ((status & kPortRoom) != 0 && ++refused == 2)
            return;
        while ((status & kPortRoom) == 0)
            status = portstatus(port);
    }
}

void flushpiece()
{
    if (piece == nullptr || piece->length == 0)
        return;
    platform::memory().copyin(dataptr(kPieceSlot), piece->bytes, piece->length);
    sendblock(piece->port, piece->length);
    piece->length = 0;
}

void emit(sword port, const char* text);
void putregion(sword port, Part part);

// Closes a held piece as its last key's piece would have been closed (the
// partner's region and cursor given back), and sends it.
bool finishpiece(Piece& p)
{
    if (!p.held)
        return false;
    p.held = false;
    piece = &p;
    if (p.port != ownside.port) {
        if (p.scrolled)
            putregion(p.port, lowerpart(partnerside.seen.height));
        emit(p.port, kRestoreCursor);
    }
    p.scrolled = false;
    flushpiece();
    piece = nullptr;
    return true;
}

bool finishpieces()
{
    const bool own = finishpiece(pieces[0]);
    return finishpiece(pieces[1]) || own;
}

void openpiece(sword port)
{
    Piece& p = pieceof(port);
    finishpiece(p);
    p.port = port;
    p.length = 0;
    piece = &p;
}

void closepiece()
{
    flushpiece();
    piece = nullptr;
}

// A byte for a port: into the open piece for that port (a piece longer than
// its slot goes as more than one block), else on its own.
void emitbyte(sword port, byte b)
{
    if (piece != nullptr && piece->port == port) {
        if (piece->length == kPieceRoom)
            flushpiece();
        piece->bytes[piece->length++] = b;
        return;
    }
    finishpiece(pieceof(port));
    // Room comes quickly; as in portputs, this wait does not give up the time slice.
    while ((portstatus(port) & kPortRoom) == 0) {
    }
    portputc(port, b);
}

void emit(sword port, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
        emitbyte(port, static_cast<byte>(*p));
}

// A key may be NUL, so a piece goes out by its length, not up to its first
// NUL: otherwise the key and the colour switch behind it would be lost.
void sendchar(const Side& side, byte c)
{
    char text[16];
    int length = 0;
    if (side.format != nullptr)
        length = std::snprintf(text, sizeof text, side.format, c);
    else
        length = std::snprintf(text, sizeof text, "%c", c);
    for (int i = 0; i < length; ++i)
        emitbyte(side.port, static_cast<byte>(text[i]));
}

void putregion(sword port, Part part)
{
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[%u;%ur", part.top, part.bottom);
    emit(port, text);
}

void putcursor(sword port, word row, word column)
{
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[%u;%uH", row, column);
    emit(port, text);
}

Part partof(const Side& side) { return side.own ? lowerpart(side.seen.height) : upperpart(side.seen.height); }

// A piece of output in this door's part of a split screen: the cursor placed
// at this door's place there; `scrolls` when it moves to a new line, which
// scrolls the part at its bottom. A piece held open from the last key goes
// on where that key left the cursor.
void beginpiece(const Side& side, bool scrolls)
{
    Piece& p = pieceof(side.port);
    if (p.held && p.length <= kPieceGoesOn) {
        p.held = false;
        piece = &p;
        if (scrolls) {
            putregion(side.port, partof(side));
            p.scrolled = true;
        }
        // Only a rubout (its column taken back first) or a new region moves it.
        if (scrolls || p.row != side.row || p.column != side.column)
            putcursor(side.port, side.row, static_cast<word>(side.column + 1));
        return;
    }
    openpiece(side.port);
    if (!side.own)
        emit(side.port, kSaveCursor);
    if (scrolls)
        putregion(side.port, partof(side));
    putcursor(side.port, side.row, static_cast<word>(side.column + 1));
    p.scrolled = scrolls;
}

// The partner's screen as its caller left it: the lower region, the cursor
// where they type. Held open instead while the chat goes on with the next
// key (waitkey closes it when none waits). The side's place is where the
// piece left the cursor.
void endpiece(const Side& side)
{
    Piece& p = pieceof(side.port);
    p.row = side.row;
    p.column = side.column;
    p.held = true;
    piece = nullptr;
}

// "\r\n" inside the piece: the next row of the part, or the part scrolled.
void partnewline(Side& side)
{
    emit(side.port, kNewline);
    if (side.row < partof(side).bottom)
        ++side.row;
    side.column = 0;
}

// The divider of a split screen: the partner's name over their part, the
// own name over the own part, in the width's first columns but its last (a
// DOS terminal wraps at once on the last column).
void putdivider(word width, word height)
{
    char line[256];
    const word room = width > 1 ? static_cast<word>(width - 1) : 0;
    word at = 0;
    auto add = [&](const char* text) {
        for (const char* p = text; *p != '\0' && at < room && at < sizeof line - 1; ++p)
            line[at++] = *p;
    };
    add("\xc4\xc4 ");
    add(partnername);
    add(" above \xc4\xc4 ");
    add(ownname);
    add(" below ");
    while (at < room && at < sizeof line - 1)
        line[at++] = '\xc4';
    line[at] = '\0';
    putcursor(ownside.port, dividerrow(height), 1);
    emit(ownside.port, kDividerColour);
    emit(ownside.port, line);
    emit(ownside.port, "\x1b[0m");
    emit(ownside.port, hostlink().node > static_cast<word>(partnernode) ? kHigherColour : kLowerColour);
}

// The rows of what the own caller said, laid out for a side's part: the
// last ones, as many as the part holds.
constexpr word kMostRows = 256;   // more than a part of the tallest screen the host reports
SaidRow shownrows[kMostRows];

word lastrows(const Side& side, Part part)
{
    word room = static_cast<word>(part.bottom - part.top + 1);
    if (room > kMostRows)
        room = kMostRows;
    const word total = saidlayout(said, side.seen.width, 0, shownrows, 0);
    const word first = total > room ? static_cast<word>(total - room) : 0;
    saidlayout(said, side.seen.width, first, shownrows, room);
    return static_cast<word>(total - first);
}

void putrow(const Side& side, SaidRow r)
{
    for (word i = 0; i < r.length; ++i)
        sendchar(side, said.text[r.start + i]);
}

// Draws what was said in the side's part, and leaves this door's place
// there at the end of its last row. The own part is drawn inside the open
// piece (erased before); the partner's row by row, each row a piece of its
// own that erases it and puts the partner's cursor back.
void drawsaid(Side& side)
{
    const Part part = partof(side);
    const word count = lastrows(side, part);
    for (word r = part.top; r <= part.bottom; ++r) {
        const word i = static_cast<word>(r - part.top);
        if (side.own && i >= count)
            break;
        if (!side.own) {
            openpiece(side.port);
            emit(side.port, kSaveCursor);
        }
        putcursor(side.port, r, 1);
        if (!side.own)
            emit(side.port, kClearRow);
        if (i < count)
            putrow(side, shownrows[i]);
        if (!side.own) {
            emit(side.port, kRestoreCursor);
            closepiece();
        }
    }
    side.row = static_cast<word>(part.top + count - 1);
    side.column = static_cast<sword>(shownrows[count - 1].length);
    side.overdue = false;
}

// Why a screen of `height` rows has its chat in lines.
void saytoofewrows(word height)
{
    char line[96];
    std::snprintf(line, sizeof line, "The split screen takes %u rows, your screen has %u: this chat is in lines.\r\n",
                  kSplitLeastRows, height);
    portputs(ownside.port, line);
}

// Draws the own screen as it now stands: split, with what was said in the
// lower part and the cursor at its end, from the divider down (the upper
// part is the partner's door's to draw, at its start and when it sees the
// screen change: so neither door's draw can clear what the other wrote,
// whichever comes first); or whole again, cleared, for lines.
void drawownscreen()
{
    const Screen& s = ownside.seen;
    openpiece(ownside.port);
    emit(ownside.port, kWholeScreen);
    ownside.column = 0;
    if (!s.split) {
        emit(ownside.port, kClearScreen);
        closepiece();
        // Shrunk below the split screen's rows: said why, as at the start,
        // and the chat goes on in lines.
        if (s.height < kSplitLeastRows)
            saytoofewrows(s.height);
        return;
    }
    putcursor(ownside.port, dividerrow(s.height), 1);
    emit(ownside.port, kClearBelow);
    putdivider(s.width, s.height);
    putregion(ownside.port, lowerpart(s.height));
    drawsaid(ownside);
    putcursor(ownside.port, ownside.row, static_cast<word>(ownside.column + 1));
    closepiece();
}

// Takes a side's screen as its records now stand, before this door writes
// to it.
void follow(Side& side)
{
    const Screen now = screenof(side.port, side.ansi);
    if (samescreen(now, side.seen))
        return;
    // A piece held for this screen is closed as the screen it was made for.
    finishpiece(pieceof(side.port));
    const Screen was = side.seen;
    side.seen = now;
    if (side.own && (now.split || was.split)) {
        drawownscreen();
        return;
    }
    if (now.split) {
        drawsaid(side);
        return;
    }
    if (was.split) {
        side.column = 0;
        return;
    }
    if (now.width != was.width && now.width != 0 && side.column >= static_cast<sword>(now.width) - 1)
        side.overdue = true;
}

bool wrapdue(const Side& side) { return side.overdue || side.seen.width - side.column == 1; }

// Moves the part of the current word that is already on this line to the next.
void wrap(Side& side)
{
    if (side.overdue) {
        side.overdue = false;
        portputs(side.port, kNewline);
        side.column = 0;
        return;
    }
    for (word i = 0; i < current.length; ++i)
        portputs(side.port, kRubout);
    portputs(side.port, kNewline);
    side.column = 0;
    for (word i = 0; i < current.length; ++i)
        sendchar(side, current.text[i]);
    side.column = static_cast<sword>(current.length);
}

// In a split part the word moves only when all of it stands on this line and
// it fits on the next with room for the new character; else the line just
// ends there, so nothing shows twice.
void splitwrap(Side& side)
{
    const bool move = current.length <= side.column && current.length + 1 < side.seen.width;
    beginpiece(side, true);
    if (move)
        for (word i = 0; i < current.length; ++i)
            emit(side.port, kRubout);
    partnewline(side);
    if (move) {
        for (word i = 0; i < current.length; ++i)
            sendchar(side, current.text[i]);
        side.column = static_cast<sword>(current.length);
    }
    endpiece(side);
}

void wrapside(Side& side)
{
    if (side.seen.split)
        splitwrap(side);
    else
        wrap(side);
}

void show(Side& side, byte c)
{
    if (side.seen.split) {
        beginpiece(side, false);
        sendchar(side, c);
        ++side.column;
        endpiece(side);
    } else {
        sendchar(side, c);
        ++side.column;
    }
}

void rubout(Side& side)
{
    if (side.column == 0)
        return;
    --side.column;
    if (side.seen.split) {
        beginpiece(side, false);
        emit(side.port, " \b");
        endpiece(side);
    } else {
        portputs(side.port, kRubout);
    }
}

void enter(Side& side)
{
    if (side.seen.split) {
        beginpiece(side, true);
        partnewline(side);
        endpiece(side);
    } else {
        portputs(side.port, kNewline);
        side.column = 0;
    }
    side.overdue = false;
}

// Said once at the start when the caller chose split and cannot have it.
void whylines(const Screen& s)
{
    if (userchatlayout(ownside.port) != kLayoutSplit || s.split)
        return;
    if (ownansi != 1)
        portputs(ownside.port, "The split screen takes ANSI colours: this chat is in lines.\r\n");
    else if (s.height == 0)
        portputs(ownside.port, "Your terminal has not told its height, which the split screen takes: this chat is in lines.\r\n");
    else
        saytoofewrows(s.height);
}

// The port goes back to the host first, so the text reaches the caller.
[[noreturn]] void endchat(const char* text)
{
    releaseownscreen();
    giveport(static_cast<sword>(hostlink().node));
    taskyield();
    hostputs(text);
    taskpause(1);
    leavedoor();
}

}  // namespace

void followownscreen()
{
    if (chatting)
        follow(ownside);
}

void releaseownscreen()
{
    finishpieces();
    if (!chatting || !ownside.seen.split)
        return;
    chatting = false;
    openpiece(ownside.port);
    emit(ownside.port, kWholeScreen);
    putcursor(ownside.port, ownside.seen.height, 1);
    emit(ownside.port, kNewline);
    closepiece();
}

word carrierup(sword port) { return (portstatus(port) & kPortCarrier) != 0 ? 1 : 0; }

void waitkey(sword port, byte* key)
{
    HostLink& link = hostlink();
    char own[kActivitySize];
    std::snprintf(own, sizeof own, "CChat_%d", static_cast<sword>(link.node));
    for (;;) {
        const word status = portstatus(port);
        const bool mail = mailpending(link.ownmailbox) != 0;
        // Pieces are held only while the next key is already there. Once
        // they are sent, the door looks again, so that its wait below comes
        // after a look that found nothing, not after a write (the host
        // answers a yield behind work at once).
        if (((status & kPortDataReady) == 0 || mail) && finishpieces())
            continue;
        if (mail) {
            mailreceive(link.ownmailbox, msgbufferfar(), kKeyWaitLimit);
            if (link.message.type == kTypeLeave) {
                releaseownscreen();
                leavedoor();
            }
        }
        if ((status & kPortDataReady) != 0) {
            *key = static_cast<byte>(portgetc(port));
            return;
        }
        if (carrierup(partnernode) == 0)
            endchat("User hung up!\r");
        char activity[kActivitySize];
        nodeactivity(partnernode, activity);
        if (std::strcmp(activity, own) != 0)
            endchat("User left chat!\r");
        followownscreen();
        if (chatting)
            follow(partnerside);
        taskyieldevent();  // a key, the partner or the host wakes it; no clock does
    }
}

void chatloop()
{
    const sword node = static_cast<sword>(hostlink().node);
    const bool higher = node > partnernode;
    if (ownansi == 1) {
        hostputs(higher ? kHigherColour : kLowerColour);
        taskpause(1);
    }
    takeport(node);
    if (wantnotices == 1)
        allownotices();
    partnerside = Side{partnernode, false, partneransi, 0, nullptr, screenof(partnernode, partneransi), 1, false};
    if (partneransi == 1)
        partnerside.format = higher ? kHigherFormat : kLowerFormat;
    ownside = Side{node, true, ownansi, 0, nullptr, screenof(node, ownansi), 1, false};
    current = Word{};
    said.length = 0;
    for (Piece& p : pieces) {
        p.held = false;
        p.length = 0;
    }
    piece = nullptr;
    chatting = true;
    whylines(ownside.seen);
    if (ownside.seen.split)
        drawownscreen();
    if (partnerside.seen.split)
        drawsaid(partnerside);

    for (;;) {
        byte c = 0;
        waitkey(node, &c);
        taskyield();
        if (c == kEsc)
            endchat(farewell);
        follow(partnerside);
        follow(ownside);
        saidkey(said, c);
        if (c == kBackspace) {
            rubout(partnerside);
            rubout(ownside);
            if (current.length > 0)
                --current.length;
            continue;
        }
        if (c == kEnter) {
            enter(ownside);
            enter(partnerside);
            current.length = 0;
            continue;
        }
        if (wrapdue(partnerside))
            wrapside(partnerside);
        if (wrapdue(ownside))
            wrapside(ownside);
        if (c == ' ') {
            current.length = 0;
        } else if (current.length < kWordRoom) {
            current.text[current.length] = c;
            ++current.length;
        }
        show(partnerside, c);
        show(ownside, c);
    }
}
