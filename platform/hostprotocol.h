// Forwards to protocol/, where the codes and limits a door and the host agree on live now.
#pragma once
#include "protocol/codes.h"
#include "protocol/limits.h"
