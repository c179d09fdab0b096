// The chat itself. Each door reads only its own caller's keys: it echoes each
// on the own screen and writes it straight to the partner's port, wrapping
// words at each screen's width. The partner's door does the same the other
// way, so neither door ever reads what the other writes.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/protocol.h"
#include "host/kernel.h"

namespace {

constexpr word kKeyWaitLimit = 1000;   // most bytes taken from the mailbox here
constexpr word kWordRoom = 200;
constexpr byte kEsc = 27;
constexpr byte kBackspace = 8;
constexpr byte kEnter = 13;
const char kRubout[] = "\b \b";
const char kNewline[] = "\r\n";

// The higher-numbered node types in bright cyan, the lower in bright magenta;
// each screen rests in its own caller's colour and every partner character is
// switched into the partner's colour and back.
const char kHigherColour[] = "\x1b[1;36m";
const char kLowerColour[] = "\x1b[1;35m";
const char kHigherFormat[] = "\x1b[1;36m%c\x1b[1;35m";
const char kLowerFormat[] = "\x1b[1;35m%c\x1b[1;36m";

// One side of the chat: a screen, its width and what this door wrote on its
// current line.
struct Side {
    sword port;
    word width;
    sword column;
    const char* format;   // null: characters go alone
};

struct Word {
    byte text[kWordRoom];
    word length;
};

// A key may be NUL, so a piece goes out by its length, not up to its first
// NUL: otherwise the key and the colour switch behind it would be lost.
void sendchar(const Side& side, byte c)
{
    char piece[16];
    int length = 0;
    if (side.format != nullptr)
        length = std::snprintf(piece, sizeof piece, side.format, c);
    else
        length = std::snprintf(piece, sizeof piece, "%c", c);
    for (int i = 0; i < length; ++i) {
        // Room comes quickly; as in portputs, this wait does not give up the time slice.
        while ((portstatus(side.port) & kPortRoom) == 0) {
        }
        portputc(side.port, static_cast<byte>(piece[i]));
    }
}

// Moves the part of the current word that is already on this line to the next.
void wrap(Side& side, const Word& current)
{
    for (word i = 0; i < current.length; ++i)
        portputs(side.port, kRubout);
    portputs(side.port, kNewline);
    side.column = 0;
    for (word i = 0; i < current.length; ++i)
        sendchar(side, current.text[i]);
    side.column = static_cast<sword>(current.length);
}

void rubout(Side& side)
{
    if (side.column != 0) {
        --side.column;
        portputs(side.port, kRubout);
    }
}

// The port goes back to the host first, so the text reaches the caller.
[[noreturn]] void endchat(const char* text)
{
    giveport(static_cast<sword>(hostlink().node));
    taskyield();
    hostputs(text);
    taskpause(1);
    leavedoor();
}

}  // namespace

word carrierup(sword port) { return (portstatus(port) & kPortCarrier) != 0 ? 1 : 0; }

void waitkey(sword port, byte* key)
{
    HostLink& link = hostlink();
    char own[kActivitySize];
    std::snprintf(own, sizeof own, "CChat_%d", static_cast<sword>(link.node));
    for (;;) {
        const word status = portstatus(port);
        if (mailpending(link.ownmailbox) != 0) {
            mailreceive(link.ownmailbox, msgbufferfar(), kKeyWaitLimit);
            if (link.message.type == kTypeLeave)
                leavedoor();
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
        taskyield();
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
    Side partner{partnernode, partnerwidth, 0, nullptr};
    if (partneransi == 1)
        partner.format = higher ? kHigherFormat : kLowerFormat;
    Side own{node, ownwidth, 0, nullptr};
    Word current{};

    for (;;) {
        byte c = 0;
        waitkey(node, &c);
        taskyield();
        if (c == kEsc)
            endchat(farewell);
        if (c == kBackspace) {
            rubout(partner);
            rubout(own);
            if (current.length > 0)
                --current.length;
            continue;
        }
        if (c == kEnter) {
            portputs(own.port, kNewline);
            own.column = 0;
            partner.column = 0;
            portputs(partner.port, kNewline);
            current.length = 0;
            continue;
        }
        if (partner.width - partner.column == 1)
            wrap(partner, current);
        if (own.width - own.column == 1)
            wrap(own, current);
        if (c == ' ') {
            current.length = 0;
        } else if (current.length < kWordRoom) {
            current.text[current.length] = c;
            ++current.length;
        }
        sendchar(partner, c);
        ++partner.column;
        sendchar(own, c);
        ++own.column;
    }
}
