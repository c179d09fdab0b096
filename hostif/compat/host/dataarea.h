// A door's first include path, kept for the doors written to it: forwards
// to hostif/dataarea.h, the data area's slots.
#pragma once
#include "hostif/dataarea.h"
