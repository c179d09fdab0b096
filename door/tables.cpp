// The host's node and user tables. They change under the door at any time,
// so every call reads the field from memory anew.
#include "door/tables.h"

#include <cstring>

#include "door/door.h"
#include "platform/realmem.h"

// Far address of the record: the table base that hostattach stored plus `node` times the record
// size. The caller must have attached and must keep `node` within 0 to nodecount - 1.
FarPtr noderecord(sword node) { return hostlink().nodetable + static_cast<word>(node) * sizeof(NodeRecord); }
FarPtr userrecord(sword node) { return hostlink().usertable + static_cast<word>(node) * sizeof(UserRecord); }

word nodestatus(sword node) { return platform::peekw(noderecord(node) + offsetof(NodeRecord, status)); }
word nodeansi(sword node) { return platform::peekw(noderecord(node) + offsetof(NodeRecord, ansi)); }
word nodedoormailbox(sword node) { return platform::peekw(noderecord(node) + offsetof(NodeRecord, doormailbox)); }
word nodehidden(sword node) { return platform::peekw(noderecord(node) + offsetof(NodeRecord, hidden)); }

void nodeactivity(sword node, char* text)
{
    // Reading at most kActivitySize - 1 characters leaves room for the NUL that the copy below
    // takes along, so `text` needs kActivitySize bytes.
    const std::string activity = platform::peekstr(noderecord(node) + offsetof(NodeRecord, activity), kActivitySize - 1);
    std::memcpy(text, activity.c_str(), activity.size() + 1);
}

void setownactivity(const char* text)
{
    // Writes through ownnoderecord, so hostattach must have run first; the room passed is the size
    // of the whole field.
    platform::pokestr(hostlink().ownnoderecord + offsetof(NodeRecord, activity), text, kActivitySize);
}

// The user table is indexed by node here, not by user number: entry `node` belongs to the caller
// on that node.
void username(sword node, char* name)
{
    const std::string text = platform::peekstr(userrecord(node) + offsetof(UserRecord, name), kNameSize - 1);
    std::memcpy(name, text.c_str(), text.size() + 1);
}

word userscreenwidth(sword node) { return platform::peekw(userrecord(node) + offsetof(UserRecord, screenwidth)); }
word userscreenheight(sword node) { return platform::peekw(userrecord(node) + offsetof(UserRecord, screenheight)); }
word userchatlayout(sword node) { return platform::peekw(userrecord(node) + offsetof(UserRecord, chatlayout)); }
