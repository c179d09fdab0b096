// A door's first include path, kept for the doors written to it: forwards
// to hostif/kernel_calls.h, the kernel and port calls.
#pragma once
#include "hostif/kernel_calls.h"
