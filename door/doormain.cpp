// The run of one visit: attach, greet the caller, ask about notices, mark the
// node, read the farewell text, then meet the partner and chat.
#include "door/doormain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "hostif/kernel_calls.h"
#include "platform/process.h"

word ownansi = 0;
word partneransi = 0;
word wantnotices = 0;
char farewell[80] = "See Ya!\r";
char ownname[kNameSize] = "";
sword partnernode = 0;
word partnermailbox = 0;
char partnername[kNameSize] = "";
word partnerwidth = 0;
word ownwidth = 0;

namespace {

const char kClearScreen[] = "\x1b[2J\r\n\x1b[1;37m\r\n";
const char kTitle[] =
    "Chat v2.01 for Orvane BBS\r\n"
    "Written by the Orvane Chat authors, for every board that runs it.\r\n";
const char kSupport[] = "Questions and help: leave a message for your sysop on the main board.\r\n\r\n";
const char kQuitHint[] = "Type 'quit' at any prompt to terminate chat.\r\n\r\n";
const char kDisturbQuestion[] = "Do you want to be disturbed with logons, .pages, and .sends? (y/N)";
const char kConfigFile[] = "chat.cfg";
constexpr int kFarewellRead = sizeof farewell;  // 79 bytes and the NUL
constexpr word kQuestionLimit = 1000;           // most bytes taken from the mailbox at the question

// "chat.cfg" is a DOS text file: CR LF reads as one newline and Ctrl-Z ends it.
struct ConfigFile {
    std::FILE* file;
    bool ended;
};

int configgetc(ConfigFile& cfg)
{
    if (cfg.ended)
        return EOF;
    int c = std::getc(cfg.file);
    if (c == 26) {
        cfg.ended = true;
        return EOF;
    }
    if (c == '\r') {
        const int next = std::getc(cfg.file);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            std::ungetc(next, cfg.file);
    }
    return c;
}

// Reads bytes up to and including the next newline, at most size - 1 of
// them, and a NUL. Returns false (buffer untouched) when nothing was read.
bool configgets(char* buffer, int size, ConfigFile& cfg)
{
    int n = 0;
    while (n < size - 1) {
        const int c = configgetc(cfg);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (n == 0)
        return false;
    buffer[n] = '\0';
    return true;
}

// The length of a colour sequence (ESC [ digits and semicolons m) at `p`,
// 0 when none starts there.
std::size_t colourlength(const char* p, const char* end)
{
    if (end - p < 3 || p[0] != '\x1b' || p[1] != '[')
        return 0;
    for (const char* q = p + 2; q < end; ++q) {
        if (*q == 'm')
            return static_cast<std::size_t>(q - p + 1);
        if ((*q < '0' || *q > '9') && *q != ';')
            return 0;
    }
    return 0;
}

// One line of the file becomes the farewell text, its last byte turned into
// CR. A line that reads as empty (its first byte NUL) has no last byte to
// turn, and leaves the farewell as it was. The text reaches the partner's
// screen, so of the control bytes only colour sequences are kept: no other
// escape sequence, no other control byte (a cursor move, a clear screen, a
// bell, a title) is shown.
void readfarewell(ConfigFile& cfg)
{
    char line[kFarewellRead];
    if (!configgets(line, kFarewellRead, cfg))
        return;
    const std::size_t length = std::strlen(line);
    if (length == 0)
        return;
    const char* end = line + length - 1;
    std::size_t kept = 0;
    for (const char* p = line; p < end;) {
        const std::size_t colour = colourlength(p, end);
        if (colour > 0) {
            std::memcpy(farewell + kept, p, colour);
            kept += colour;
            p += colour;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (c >= 32 && c != 127)
            farewell[kept++] = static_cast<char>(c);
    }
    farewell[kept++] = '\r';
    farewell[kept] = '\0';
}

}  // namespace

int doormain()
{
    const sword node = static_cast<sword>(hostattach());
    username(node, ownname);
    takeport(node);
    taskpause(1);
    if (nodeansi(node) != 0) {
        ownansi = 1;
        portputs(node, kClearScreen);
    }
    portputs(node, kTitle);
    portputs(node, kSupport);
    portputs(node, kQuitHint);
    portputs(node, kDisturbQuestion);
    if (askdisturb() == 1)
        wantnotices = 1;
    setownactivity("CChat");
    readconfig();
    meetpartner();
    chatloop();
}

void leavedoor()
{
    taskpause(1);
    platform::endprocess(0);
}

FarPtr msgbufferfar() { return dataptr(static_cast<word>(kSlotHostLink + offsetof(HostLink, msgbuffer))); }

void portputs(sword node, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        // Room comes quickly; this wait does not give up the time slice.
        while ((portstatus(node) & kPortRoom) == 0) {
        }
        portputc(node, static_cast<byte>(*p));
    }
}

void portputsflush(sword node, const char* text)
{
    portputs(node, text);
    portflush(node);
}

// The question has no time-out, but the caller may hang up at it and the
// host may order the door to leave (a shutdown, a call taken over): either
// ends the run at once and without a word, so the node is free for the next
// caller instead of waiting for the host to kill a door that never looks up.
// Nothing else reaches the mailbox before the node is marked "CChat"; what
// does is passed over.
word askdisturb()
{
    HostLink& link = hostlink();
    const sword node = static_cast<sword>(link.node);
    for (;;) {
        const word status = portstatus(node);
        if ((status & kPortDataReady) != 0)
            break;
        if ((status & kPortCarrier) == 0)
            leavedoor();
        if (mailpending(link.ownmailbox) != 0) {
            mailreceive(link.ownmailbox, msgbufferfar(), kQuestionLimit);
            if (link.message.type == kTypeLeave)
                leavedoor();
        }
        taskyieldevent();
    }
    byte key = static_cast<byte>(portgetc(node));
    if (key >= 'a' && key <= 'z')
        key = static_cast<byte>(key - 'a' + 'A');
    portputsflush(node, key == 'Y' ? "Yes\r\n" : "No\r\n");
    giveport(node);
    taskpause(1);
    return key == 'Y' ? 1 : 0;
}

void readconfig()
{
    // Only a regular file, never through a link, and an open that cannot
    // wait (a FIFO in its place would hold the door at the open).
    const int fd = open(kConfigFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    ConfigFile cfg{fdopen(fd, "rb"), false};
    if (cfg.file == nullptr) {
        close(fd);
        return;
    }
    // Opening is not reading: a folder of that name opens, and fails at the
    // first read. Only a file that reads is the configuration.
    const int first = std::getc(cfg.file);
    if (first == EOF && std::ferror(cfg.file)) {
        std::fclose(cfg.file);
        return;
    }
    if (first != EOF)
        std::ungetc(first, cfg.file);
    hostputs("Initializing...\r");
    readfarewell(cfg);
    if (ownansi == 0)
        readfarewell(cfg);
    std::fclose(cfg.file);
}
