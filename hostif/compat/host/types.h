// Forwards to protocol/words.h, where the machine words live now, and the accessors of the arena.
#pragma once
#include "platform/realmem.h"
#include "protocol/words.h"
