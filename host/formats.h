// Forwards to protocol/records.h, where the shared records live now, and host/dataarea.h (the HostLink).
#pragma once
#include "host/dataarea.h"
#include "protocol/records.h"
