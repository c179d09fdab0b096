// The board's code page lives in bbs/charset/, below the log and the user
// base, which write and compare names in it; callers include it from here.
#pragma once
#include "bbs/charset/cp437.h"
