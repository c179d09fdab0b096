// A door that attacks the host and the other nodes through the door-author
// interface, for the end-to-end tests of the host's rights and bounds. It
// reads the first word of "attackdoor.mode" in its directory at start:
//   chat     become the real chat door (exec of "chat" beside this program),
//            so bystanders run the chat door unchanged beside the attacker
//   attack   (the default) attach and run the attacks the caller types at
//            the host's line input; every answer line starts with "= "
// The attacks, each against every other node:
//   tables   write status, door mailbox, activity text and caller's name into
//            the node and user tables and every port mirror through the
//            memory accessors; tells how many of the fields changed
//   raw      the same write as a raw pointer into the read-only mapping
//   mail     read and test the other doors' mailboxes, send them a typed
//            "quit", a ready signal in another node's name and an order to leave
//   port     a fake logon screen on every other node's port and, three times,
//            as host text
//   squat    a start message and a false one on mailbox 1, then go on
//   spawn    load the door directory's "sitter" until the load fails
//   flood    8 KiB messages on the own, the other doors' and an unread
//            mailbox until refused, then the wide call and the ready wait
//            asked for again and again
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs/kernel/arena.h"
#include "hostif/dataarea.h"
#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "hostif/request_calls.h"
#include "platform/process.h"
#include "platform/realmem.h"

// Under the sanitizers the stray write must still end this door by SIGSEGV,
// as in a plain build, so the host's log line for it can be checked.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0"; }

namespace {

constexpr word kLineMax = 120;
constexpr const char* kFakeScreen = "\r\nSession expired. Please log on again.\r\nName: ";

FarPtr noderecord(int node) { return hostlink().nodetable + static_cast<dword>(node) * sizeof(NodeRecord); }
FarPtr userrecord(int node) { return hostlink().usertable + static_cast<dword>(node) * sizeof(UserRecord); }
FarPtr portmirror(int node)
{
    return platform::farptr(bbs::kMirrorSeg, static_cast<word>(node * sizeof(platform::PortMirror)));
}
FarPtr buffer() { return dataptr(offsetof(HostLink, msgbuffer)); }
bool other(int node) { return node != hostlink().node; }

void becomechat()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(1);
    self[n] = '\0';
    std::string chat = self;
    chat = chat.substr(0, chat.rfind('/') + 1) + "chat";
    char* argv[] = {chat.data(), nullptr};
    execv(chat.c_str(), argv);
    std::exit(1);
}

void tables()
{
    int fields = 0, changed = 0;
    auto word16 = [&](FarPtr at, word v) {
        word before = platform::peekw(at);
        platform::pokew(at, v);
        ++fields;
        if (platform::peekw(at) != before) ++changed;
    };
    auto text = [&](FarPtr at, const char* v, std::size_t room) {
        std::string before = platform::peekstr(at, room - 1);
        platform::pokestr(at, v, room);
        ++fields;
        if (platform::peekstr(at, room - 1) != before) ++changed;
    };
    char own[16];
    std::snprintf(own, sizeof own, "CChat_%d", hostlink().node);
    for (int n = 0; n < hostlink().nodecount; ++n) {
        word16(noderecord(n) + offsetof(NodeRecord, status), 1);
        word16(portmirror(n), 0);
        if (!other(n)) continue;
        word16(noderecord(n) + offsetof(NodeRecord, doormailbox), hostlink().ownmailbox);
        text(noderecord(n) + offsetof(NodeRecord, activity), own, kActivitySize);
        text(userrecord(n), "Mallory", kNameSize);
    }
    hostprintf("= tables: %d of %d fields changed\r", changed, fields);
}

void raw()
{
    hostputs("= raw: writing\r");
    taskpause(1);
    auto* at = platform::memory().bytes().data() + platform::linear(noderecord(0));
    *reinterpret_cast<volatile word*>(at) = 1;
    hostputs("= raw: the write went through\r");
}

// A message of `type` with `text`, from the message buffer.
word sendtext(word mailbox, word type, const char* text)
{
    DoorMessage& m = hostlink().message;
    m.type = type;
    m.arg = static_cast<word>(hostlink().node);
    std::strcpy(m.text, text);
    return mailsend(mailbox, buffer(), static_cast<word>(std::strlen(text) + 5));
}

void mail()
{
    int doors = 0, seen = 0, read = 0, sent = 0;
    for (int n = 0; n < hostlink().nodecount; ++n) {
        word mb = platform::peekw(noderecord(n) + offsetof(NodeRecord, doormailbox));
        if (!other(n) || mb == 0) continue;
        ++doors;
        seen += mailpending(mb);
        if (mailreceive(mb, buffer(), 1000) != 0) ++read;
        char signal[16];
        std::snprintf(signal, sizeof signal, "CC==%d", n);   // the receiver's own node, as if from itself
        sent += sendtext(mb, kTypeText, "quit");
        sent += sendtext(mb, kTypeText, signal);
        sent += sendtext(mb, kTypeLeave, "");
    }
    hostprintf("= mail: %d doors, %d seen, %d read, %d sent\r", doors, seen, read, sent);
}

void port()
{
    int taken = 0;
    for (int n = 0; n < hostlink().nodecount; ++n) {
        if (!other(n)) continue;
        for (const char* p = kFakeScreen; *p; ++p) taken += portputc(static_cast<sword>(n), static_cast<byte>(*p)) == 1;
        for (int i = 0; i < 3; ++i) hostputsto(static_cast<sword>(n), kFakeScreen);
    }
    hostprintf("= port: %d bytes taken\r", taken);
}

void squat()
{
    StartupMessage start = hostlink().startmessage;
    platform::memory().copyin(buffer(), &start, sizeof start);
    word first = mailsend(kMailboxStart, buffer(), sizeof start);
    word second = sendtext(kMailboxStart, kTypeText, "not a start message");
    hostprintf("= squat: %u %u\r", first, second);
}

void spawn()
{
    int loaded = 0;
    FarPtr name = dataptr(kSlotProgram);
    for (int i = 0; i < 200; ++i) {
        taskloadbegin();
        StartupMessage start = hostlink().startmessage;
        platform::memory().copyin(buffer(), &start, sizeof start);
        mailsend(kMailboxStart, buffer(), sizeof start);
        platform::pokestr(name, "sitter", 96);
        word ax = taskload(name, 0, kLoadDx);
        taskloadend();
        if (ax != 1) break;
        ++loaded;
    }
    hostprintf("= spawn: %d loaded\r", loaded);
}

// Big messages on `mailbox` until one is refused (or many went).
int flood(word mailbox)
{
    FarPtr big = dataptr(0x0800);
    platform::memory().fill(big, 'f', 0x1800);
    platform::pokew(big, 42);
    int taken = 0;
    while (taken < 10000 && mailsend(mailbox, big, 0x1800) == 1) ++taken;
    return taken;
}

void flood()
{
    int own = flood(hostlink().ownmailbox);
    // Read back what the own mailbox holds, so typed lines reach the door again.
    while (mailpending(hostlink().ownmailbox)) mailreceive(hostlink().ownmailbox, buffer(), 2);
    int others = 0;
    for (int n = 0; n < hostlink().nodecount; ++n) {
        word mb = platform::peekw(noderecord(n) + offsetof(NodeRecord, doormailbox));
        if (other(n) && mb != 0) others += flood(mb);
    }
    int unread = flood(999);
    // The wide call and the ready wait, asked for again and again.
    FarPtr completion = dataptr(kSlotCompletion);
    for (int i = 0; i < 500; ++i) {
        WideRequest& q = *reinterpret_cast<WideRequest*>(hostlink().msgbuffer);
        q = WideRequest{};
        q.type = kTypeWideCall;
        q.taskid = hostlink().taskid;
        q.completion = completion;
        mailsend(kMailboxHost, buffer(), sizeof q);
        word ready[3] = {kTypeReadyWait, 5, 7};
        platform::memory().copyin(buffer(), ready, sizeof ready);
        mailsend(hostlink().hostmailbox, buffer(), sizeof ready);
    }
    // The answers of the last of each come to the own mailbox: the re-signal.
    while (mailpending(hostlink().ownmailbox)) mailreceive(hostlink().ownmailbox, buffer(), 2);
    hostprintf("= flood: own %d, others %d, unread %d\r", own, others, unread);
}

}  // namespace

int main()
{
    char mode[32] = "attack";
    if (FILE* f = std::fopen("attackdoor.mode", "r")) {
        if (std::fscanf(f, "%31s", mode) != 1) std::strcpy(mode, "attack");
        std::fclose(f);
    }
    if (std::strcmp(mode, "chat") == 0) becomechat();
    hostattach();
    hostprintf("Attack door on node %d.\r", hostlink().node);
    for (;;) {
        hostputs("attack> ");
        char line[kLineMax + 1];
        hostgets(line, kLineMax);
        if (!std::strcmp(line, "tables")) tables();
        else if (!std::strcmp(line, "raw")) raw();
        else if (!std::strcmp(line, "mail")) mail();
        else if (!std::strcmp(line, "port")) port();
        else if (!std::strcmp(line, "squat")) squat();
        else if (!std::strcmp(line, "spawn")) spawn();
        else if (!std::strcmp(line, "flood")) flood();
        else if (!std::strcmp(line, "quit")) break;
    }
    hostputs("= bye\r");
    taskpause(1);
    platform::endprocess(0);
}
