// The chat door, every part of it: the run and the door-wide values
// (doormain.h), the choice of a partner (partner.h), the meeting of the two
// doors (handshake.h), the exchange (exchange.h) and the reading of the
// host's tables (tables.h).
#pragma once
#include "door/doormain.h"
#include "door/exchange.h"
#include "door/handshake.h"
#include "door/partner.h"
#include "door/tables.h"
