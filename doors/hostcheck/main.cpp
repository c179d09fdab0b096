// The host check door: calls each of the host's further requests on the
// caller's command and shows what came back, so a sysop (or a test) can see
// that the host answers every one. Commands are typed at the host's line
// input; every answer line starts with "= ".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "hostif/request_calls.h"
#include "platform/process.h"
#include "platform/realmem.h"

namespace {

// Longest command line in characters; buffers that hold one add a byte for the NUL.
constexpr word kLineMax = 120;

const char* const kMenu =
    "Host check commands:\r"
    " signal T W     signal T (5 13 14 19 20) with word W\r"
    " notify T       signal T (22 23) with the own node\r"
    " query9         who is online (query 9)\r"
    " load           poll query 12\r"
    " term           terminal type (15)\r"
    " bbsname        name of the BBS (25)\r"
    " post TEXT      text request 18\r"
    " line TEXT      a line to yourself\r"
    " mail MB TEXT   a text to mailbox MB (self: the own one)\r"
    " wait S         a line within S seconds\r"
    " wide 29 N V    wide request 29 to node N\r"
    " wide T V       wide request T (31 32) for the own node\r"
    " widecall F V L wide call 30\r"
    " find NAME      look a user up by name or number\r"
    " run PROGRAM    load a child door and wait for its end\r"
    " node N         node N's entries in the node and user tables\r"
    " allow          let the host's notices through\r"
    " quit\r";

// Splits off the first blank-separated word of `text`; returns the rest.
char* nextword(char* text, char** word)
{
    while (*text == ' ') ++text;
    *word = text;
    while (*text && *text != ' ') ++text;
    // Ends the word in place by writing a NUL over the blank. At the end of the text the pointer
    // stays on the final NUL, so the rest comes back as an empty string and can be split again.
    if (*text) *text++ = '\0';
    while (*text == ' ') ++text;
    // From "mail 5 hi  there" the word is "mail" and the rest "5 hi  there"; blanks inside the
    // rest are kept.
    return text;
}

// Takes the next word off `*rest` and moves `*rest` past it, so repeated calls read successive
// arguments. A missing or non-numeric word gives 0.
long number(char** rest)
{
    char* w;
    *rest = nextword(*rest, &w);
    // Base 0 accepts decimal, hex and octal: "31" and "0x1F" both give 31, while "010" gives 8.
    return std::strtol(w, nullptr, 0);
}

void dosignal(char* rest)
{
    // Each number is read in a statement of its own, because both calls move `rest` and the order
    // of evaluation of function arguments is not fixed.
    word type = static_cast<word>(number(&rest));
    word value = static_cast<word>(number(&rest));
    word answer = hostsignal(kMailboxHost, type, value);
    hostprintf("= signal %u %u sent (%u)\r", type, value, answer);
}

void donotify(char* rest)
{
    word type = static_cast<word>(number(&rest));
    word node = hostlink().node;
    // 22 goes to both of the host's mailboxes, 23 only to the node's.
    if (type == kTypeHoldNotices) hostsignal(kMailboxHost, type, node);
    hostsignal(hostlink().hostmailbox, type, node);
    hostprintf("= notify %u sent\r", type);
}

void doonline()
{
    word answer = hostquery(kTypeOnlineQuery, kTypeOnlineAnswer, kLimitOnlineAnswer);
    char text[200];
    // The answer lies in the shared message buffer, which hostprintf formats into, so it is copied
    // out first. The precision stops the read after 199 characters even if no NUL comes earlier.
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof text - 1), hostlink().message.text);
    hostprintf("= query9 %u: %s\r", answer, text);
}

void doload()
{
    word answer = hostquerypoll();
    hostprintf("= load %04X\r", answer);
}

// Serves both "term" and "bbsname", which differ only in the request type, the answer type and the
// label. The answer is collected in a local array, so building the output line in the message
// buffer does not disturb it.
void dotext(word request, word answer, const char* what)
{
    char text[kQueryTextRoom];
    word length = hostquerytext(request, answer, text);
    hostprintf("= %s (%u): %s\r", what, length, text);
}

void dopost(char* rest)
{
    char text[kLineMax + 1];
    // `rest` points into main's line buffer of the same size, so the text fits here uncut.
    std::snprintf(text, sizeof text, "%s", rest);
    word length = hostposttext(text);
    hostprintf("= post %u\r", length);
}

void doline(char* rest)
{
    char text[kLineMax + 1];
    std::snprintf(text, sizeof text, "%s", rest);
    word length = hostputsline(text);
    hostprintf("= line %u\r", length);
}

void domail(char* rest)
{
    char* target;
    rest = nextword(rest, &target);
    // "self" stands for the mailbox learned at attach; any other word is read as a number in base
    // 0, as number() does.
    word mailbox = std::strcmp(target, "self") == 0 ? hostlink().ownmailbox
                                                    : static_cast<word>(std::strtol(target, nullptr, 0));
    char text[kLineMax + 1];
    // All that follows the mailbox is the text, with its inner blanks; with nothing after it an
    // empty text is sent.
    std::snprintf(text, sizeof text, "%s", rest);
    word length = mailputs(text, mailbox);
    hostprintf("= mail %u to %u\r", length, mailbox);
}

void dowait(char* rest)
{
    sword seconds = static_cast<sword>(number(&rest));
    hostprintf("= waiting %d seconds for a line\r", seconds);
    char text[kLineMax + 1];
    sword length = hostgetswithin(text, kLineMax, seconds);
    // Only a negative length means the time ran out; 0 is an empty line and is reported as
    // received.
    if (length < 0)
        hostputs("= wait timed out\r");
    else
        hostprintf("= wait got (%d): %s\r", length, text);
}

// Reads up to three numbers, but their meaning depends on the type. "wide 29 3 7" sends value 7 to
// node 3; "wide 31 5" from node 2 sends node 2 and value 5.
void dowide(char* rest)
{
    word type = static_cast<word>(number(&rest));
    word node = static_cast<word>(number(&rest));
    word value = static_cast<word>(number(&rest));
    if (type != kTypeSignalNode) {
        // 31 and 32 carry the own node; the node argument stands for the value.
        value = node;
        // Must come after the value has been taken from `node`, or the typed number would be lost.
        // A third number typed for these types is dropped.
        node = hostlink().node;
    }
    word answer = hostwiderequest(type, node, value);
    hostprintf("= wide %u %u %u sent (%u)\r", type, node, value, answer);
}

void dowidecall(char* rest)
{
    word first = static_cast<word>(number(&rest));
    word value = static_cast<word>(number(&rest));
    // Read unsigned and straight from the rest, not through number(), so that the upper half of
    // the 32-bit range survives where long has 32 bits: 0xFFFFFFFF stays 4294967295.
    dword value32 = static_cast<dword>(std::strtoul(rest, nullptr, 0));
    hostwidecall(first, value, value32);
    hostprintf("= widecall %u %u %lu done\r", first, value, static_cast<unsigned long>(value32));
}

void dofind(char* rest)
{
    // Zeroed, so the name and width are defined even if the lookup fills in nothing.
    UserRecord record{};
    // The whole rest of the line is the search text, so a name of several words works without
    // quotes.
    word found = finduser(rest, &record);
    char name[kNameSize];
    // The precision limits the read to the name field, so a name that fills it without a NUL does
    // not run on into the next field.
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(kNameSize - 1), record.name);
    // Only 1 counts as found; any other result is printed as it came.
    if (found == 1)
        hostprintf("= find %s: found %s, width %u\r", rest, name, record.screenwidth);
    else
        hostprintf("= find %s: not found (%u)\r", rest, found);
}

void dorun(char* rest)
{
    char* program;
    // Only the first word is used as the program name; whatever follows it on the line is ignored.
    nextword(rest, &program);
    hostprintf("= run %s\r", program);
    word task = loadtask(program, 0);
    // Printed once loadtask returns, so the two "= run" lines enclose the output of the child
    // door. The child may attach to the same node and read the same mailbox, as the greeter does.
    hostprintf("= run %s ended (task %u)\r", program, task);
}

void donode(char* rest)
{
    sword node = static_cast<sword>(number(&rest));
    // Checked before any address is formed, since the table offsets below are taken from `node`
    // unchecked. Valid nodes are 0 to nodecount - 1; a missing argument reads as 0 and shows node
    // 0.
    if (node < 0 || node >= static_cast<sword>(hostlink().nodecount)) {
        hostprintf("= node %d: no such node\r", node);
        return;
    }
    // Read afresh: the host changes these under the door.
    FarPtr record = hostlink().nodetable + static_cast<dword>(node) * sizeof(NodeRecord);
    FarPtr user = hostlink().usertable + static_cast<dword>(node) * sizeof(UserRecord);
    std::string activity = platform::peekstr(record + offsetof(NodeRecord, activity), kActivitySize - 1);
    // The name is read from the very start of the user record, as hostattach reads the caller's
    // own name.
    std::string name = platform::peekstr(user, kNameSize - 1);
    hostprintf("= node %d: status %u, hidden %u, ansi %u, width %u, height %u, layout %u, name '%s', activity '%s'\r",
               node, platform::peekw(record + offsetof(NodeRecord, status)),
               platform::peekw(record + offsetof(NodeRecord, hidden)),
               platform::peekw(record + offsetof(NodeRecord, ansi)),
               platform::peekw(user + offsetof(UserRecord, screenwidth)),
               platform::peekw(user + offsetof(UserRecord, screenheight)),
               platform::peekw(user + offsetof(UserRecord, chatlayout)), name.c_str(), activity.c_str());
}

void doallow()
{
    allownotices();
    hostputs("= notices allowed\r");
}

}  // namespace

int main()
{
    // Has to come first: it fills the HostLink with the node, mailboxes and table addresses that
    // the commands use, and it does not return when the attach fails.
    hostattach();
    hostprintf("Host check door on node %d for %s.\r", hostlink().node, hostlink().username);
    hostputs(kMenu);
    for (;;) {
        hostputs("hostcheck> ");
        char line[kLineMax + 1];
        hostgets(line, kLineMax);
        char* command;
        // `command` and `rest` both point into `line`, which the handlers go on splitting in
        // place; they are valid for this pass of the loop only.
        char* rest = nextword(line, &command);
        // Commands match exactly, lower case included. An unknown word falls through to the last
        // branch and shows the menu, while an empty or blank line just brings the prompt again.
        if (!std::strcmp(command, "signal")) dosignal(rest);
        else if (!std::strcmp(command, "notify")) donotify(rest);
        else if (!std::strcmp(command, "query9")) doonline();
        else if (!std::strcmp(command, "load")) doload();
        else if (!std::strcmp(command, "term")) dotext(kTypeTerminalQuery, kTypeTerminalAnswer, "term");
        else if (!std::strcmp(command, "bbsname")) dotext(kTypeNameQuery, kTypeNameAnswer, "bbsname");
        else if (!std::strcmp(command, "post")) dopost(rest);
        else if (!std::strcmp(command, "line")) doline(rest);
        else if (!std::strcmp(command, "mail")) domail(rest);
        else if (!std::strcmp(command, "wait")) dowait(rest);
        else if (!std::strcmp(command, "wide")) dowide(rest);
        else if (!std::strcmp(command, "widecall")) dowidecall(rest);
        else if (!std::strcmp(command, "find")) dofind(rest);
        else if (!std::strcmp(command, "run")) dorun(rest);
        else if (!std::strcmp(command, "node")) donode(rest);
        else if (!std::strcmp(command, "allow")) doallow();
        else if (!std::strcmp(command, "quit")) break;
        else if (*command) hostputs(kMenu);
    }
    hostputs("= bye\r");
    taskpause(1);
    platform::endprocess(0);
}
