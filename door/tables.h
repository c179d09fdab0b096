// Reading the host's node and user tables (tables.cpp): each call reads the
// field anew, since the host changes them under the door.
#pragma once
#include "protocol/limits.h"
#include "protocol/words.h"

FarPtr noderecord(sword node);
FarPtr userrecord(sword node);
word nodestatus(sword node);
word nodeansi(sword node);
word nodedoormailbox(sword node);
word nodehidden(sword node);
void nodeactivity(sword node, char* text);   // text of kActivitySize bytes
void setownactivity(const char* text);
void username(sword node, char* name);       // name of kNameSize bytes
word userscreenwidth(sword node);
word userscreenheight(sword node);
word userchatlayout(sword node);
