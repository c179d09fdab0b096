// What the own caller has said in the chat, kept so that a split screen can
// be drawn again after a resize with its text: the door keeps it, not the
// host, because only the door knows its caller's words as text (the host
// sees screen codes and both doors' bytes on one port) and a door already
// lays that text out at each screen's width. Each door keeps its own
// caller's words and draws them in both of its parts (the own screen's lower
// part, the partner screen's upper part), so neither door needs the other's.
//
// The text as typed, backspaces applied within its line, each line ended by
// CR but the one being typed; the oldest lines go when it is full. It holds
// more than the taller part of the largest screen (127 rows of 254).
#pragma once
#include "protocol/words.h"

constexpr word kSaidRoom = 32768;

struct Said {
    byte text[kSaidRoom];
    word length;
};

// A row of the laid-out text: its first byte in the text and its length.
struct SaidRow {
    word start;
    word length;
};

// Takes a key as the chat does: CR ends the line, BS takes back the last
// character of the line being typed (never a CR), any other byte is text.
void saidkey(Said& said, byte c);
// Lays the text out in rows of a split part `width` columns wide, wrapped as
// the chat wraps there; the last row is the line being typed (empty after a
// CR). Fills `rows` with up to `room` rows from row `first` on and returns
// how many rows the text takes in all (at least 1).
word saidlayout(const Said& said, word width, word first, SaidRow* rows, word room);
