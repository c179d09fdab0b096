#include "door/said.h"

#include <cstring>

namespace {

constexpr byte kEnter = 13;
constexpr byte kBackspace = 8;

// Room for one more byte: the oldest line goes, or, when one line fills it
// all, its older half.
void makeroom(Said& said)
{
    if (said.length < kSaidRoom)
        return;
    const void* cr = std::memchr(said.text, kEnter, said.length);
    const word drop = cr != nullptr ? static_cast<word>(static_cast<const byte*>(cr) - said.text + 1)
                                    : static_cast<word>(said.length / 2);
    std::memmove(said.text, said.text + drop, said.length - drop);
    said.length = static_cast<word>(said.length - drop);
}

}  // namespace

void saidkey(Said& said, byte c)
{
    if (c == kBackspace) {
        if (said.length > 0 && said.text[said.length - 1] != kEnter)
            --said.length;
        return;
    }
    makeroom(said);
    said.text[said.length++] = c;
}

word saidlayout(const Said& said, word width, word first, SaidRow* rows, word room)
{
    word count = 0;
    auto add = [&](word start, word end) {
        if (count >= first && count - first < room)
            rows[count - first] = SaidRow{start, static_cast<word>(end - start)};
        ++count;
    };
    word start = 0;
    int column = 0;
    int wordlength = 0;
    for (word at = 0; at < said.length; ++at) {
        const byte c = said.text[at];
        if (c == kEnter) {
            add(start, at);
            start = static_cast<word>(at + 1);
            column = 0;
            wordlength = 0;
            continue;
        }
        // As the chat's split part wraps: when width minus 1 characters stand
        // on the row and one more comes, the word moves down if all of it is
        // on this row and fits on the next with the new character.
        if (static_cast<int>(width) - column == 1) {
            if (wordlength <= column && wordlength + 1 < static_cast<int>(width)) {
                add(start, static_cast<word>(at - wordlength));
                start = static_cast<word>(at - wordlength);
                column = wordlength;
            } else {
                add(start, at);
                start = at;
                column = 0;
            }
        }
        wordlength = c == ' ' ? 0 : wordlength + 1;
        ++column;
    }
    add(start, said.length);
    return count;
}
