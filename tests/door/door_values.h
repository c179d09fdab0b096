// The door-wide values as a new door process has them, for tests that run a
// piece of the door without its main flow.
#pragma once
#include <cstring>

#include "door/door.h"

inline void resetdoorvalues()
{
    ownansi = partneransi = wantnotices = 0;
    std::strcpy(farewell, "See Ya!\r");
    ownname[0] = partnername[0] = '\0';
    partnernode = 0;
    partnermailbox = partnerwidth = ownwidth = 0;
}
