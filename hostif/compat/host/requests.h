// A door's first include path, kept for the doors written to it: forwards
// to hostif/request_calls.h, the further host requests.
#pragma once
#include "hostif/request_calls.h"
