// A door's first include path, kept for the doors written to it: forwards
// to hostif/hostlink.h, attach and the chat door's requests.
#pragma once
#include "hostif/hostlink.h"
