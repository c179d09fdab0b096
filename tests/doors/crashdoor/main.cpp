// A door for testing the host: it attaches like every door, then acts out
// the first word of "crashdoor.mode" in its directory (it reads no command
// line or environment):
//   crash    abort() right away (the default)
//   byte255  take the port, write "<" 255 ">" and end
//   width    show the own screenwidth, as "width=N\r"
//   stubborn never end by itself, whatever the host says
//   notices  let notices through, say "allowed\r", end at the first typed line
//   readywait  mark the node "CChat", ask for the ready wait twice, show
//            "type3\r" for each answer (after the first, leave "CChat" and
//            ask again), end at the first typed line
//   deaf     close the kernel channel and go on running
//   bad      send requests the host must refuse, then "done\r"
//   output   write lines to standard output and error (one with controls
//            and a forged log line, one over-long, one without a newline)
//            and end
//   bye, byereturn, byeexit  write "BYE\r\n" to the own port and end at
//            once: by endprocess, by returning from main, by exit()
//   oversized  send the host a frame longer than the channel takes
//   long     show three texts through the host, of 4,095, 4,096 and 5,000
//            characters (lines of 80 of the letters a, b, c, each ended by
//            "\r", the last line shorter), then "long done\r", and end
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "hostif/hostlink.h"
#include "hostif/dataarea.h"
#include "hostif/kernel_calls.h"
#include "platform/channel.h"
#include "platform/process.h"
#include "protocol/codes.h"

static void putbyte(sword node, byte b)
{
    while ((portstatus(node) & kPortRoom) == 0) {
    }
    portputc(node, b);
}

int main()
{
    char mode[32] = "crash";
    if (FILE* f = std::fopen("crashdoor.mode", "r")) {
        if (std::fscanf(f, "%31s", mode) != 1) std::strcpy(mode, "crash");
        std::fclose(f);
    }
    sword node = static_cast<sword>(hostattach());
    if (std::strcmp(mode, "output") == 0) {
        std::printf("plain words\r\n");
        std::fflush(stdout);
        std::fprintf(stderr, "\x1b[2Jwiped\r2026-01-01T00:00:00.000+00:00 node 0: logon Mallory\n");
        std::printf("%s\n", std::string(1000, 'x').c_str());
        std::printf("no newline at the end");
        std::fflush(stdout);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "byte255") == 0) {
        takeport(node);
        putbyte(node, '<');
        putbyte(node, 255);
        putbyte(node, '>');
        portflush(node);
        giveport(node);
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "width") == 0) {
        word width = peekw(hostlink().ownuserrecord + 186);
        hostprintf("width=%u\r", width);
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "bad") == 0) {
        DoorMessage& m = hostlink().message;
        FarPtr buffer = dataptr(offsetof(HostLink, msgbuffer));
        m.type = kTypeTakePort;                 // another node's port
        m.arg = static_cast<word>(node + 1);
        mailsend(kMailboxHost, buffer, 4);
        m.type = kTypeText;                     // a node that does not exist
        m.arg = 99;
        std::strcpy(m.text, "to nowhere\r");
        mailsend(kMailboxHost, buffer, 16);
        LongTextRequest& q = *reinterpret_cast<LongTextRequest*>(hostlink().msgbuffer);
        q = LongTextRequest{};
        q.type = kTypeLongText;                 // text outside the own data area
        q.text = FarPtr{0, 0x0100};
        q.completion = dataptr(kSlotCompletion);
        q.nodes[0] = static_cast<word>(node);
        q.nodes[1] = kNodeListEnd;
        q.taskid = hostlink().taskid;
        mailsend(kMailboxHost, buffer, sizeof q);
        hostputs("done\r");
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "notices") == 0) {
        allownotices();
        hostputs("allowed\r");
        FarPtr buffer = dataptr(offsetof(HostLink, msgbuffer));
        do {
            mailreceive(hostlink().ownmailbox, buffer, 1000);
        } while (hostlink().message.type != kTypeText && hostlink().message.type != kTypeLeave);
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "readywait") == 0) {
        FarPtr buffer = dataptr(offsetof(HostLink, msgbuffer));
        DoorMessage& m = hostlink().message;
        auto request = [&] {
            m.type = kTypeReadyWait;
            m.arg = static_cast<word>(node);
            m.text[0] = 0;
            m.text[1] = 0;
            mailsend(hostlink().hostmailbox, buffer, 6);
        };
        auto activity = [](const char* text) { pokestr(hostlink().ownnoderecord + 26, text, kActivitySize); };
        activity("CChat");
        request();
        request();  // the second replaces the first: one answer only
        for (;;) {
            mailreceive(hostlink().ownmailbox, buffer, 1000);
            if (m.type == kTypeResignal) {
                hostputs("type3\r");
                activity("Elsewhere");
                request();
            } else if (m.type == kTypeText || m.type == kTypeLeave) {
                break;
            }
        }
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strncmp(mode, "bye", 3) == 0) {
        // Each byte is answered as sent while the transport still keeps it.
        for (const char* p = "BYE\r\n"; *p; ++p) putbyte(node, static_cast<byte>(*p));
        if (std::strcmp(mode, "byereturn") == 0) return 0;
        if (std::strcmp(mode, "byeexit") == 0) std::exit(0);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "long") == 0) {
        const std::pair<std::size_t, char> texts[] = {{4095, 'a'}, {4096, 'b'}, {5000, 'c'}};
        for (const auto& [length, letter] : texts) {
            std::string text;
            while (text.size() < length) {
                const std::size_t line = std::min<std::size_t>(80, length - text.size());
                text += std::string(line - 1, letter) + "\r";
            }
            if (hostputs(text.c_str()) != length) hostputs("wrong length\r");
        }
        hostputs("long done\r");
        taskpause(1);
        platform::endprocess(0);
    }
    if (std::strcmp(mode, "oversized") == 0) {
        std::vector<unsigned char> frame(3 * platform::kFrameLimit / 2, 0);
        frame[0] = platform::kKernelVector;
        frame[3] = 0x01;  // a yield, were it whole
        send(3, frame.data(), frame.size(), MSG_NOSIGNAL);
        for (;;) taskpause(18);  // the host closes the channel: the process ends
    }
    if (std::strcmp(mode, "deaf") == 0) {
        hostputs("going deaf\r");
        close(3);
        for (;;) sleep(60);
    }
    if (std::strcmp(mode, "stubborn") == 0) {
        for (;;) taskpause(18);
    }
    hostputs("crashing now\r");
    taskpause(1);
    std::abort();
}
