// Forwards to protocol/records.h, where the shared records live now, and hostif/dataarea.h (the HostLink).
#pragma once
#include "hostif/dataarea.h"
#include "protocol/records.h"
