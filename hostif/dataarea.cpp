#include "hostif/dataarea.h"

#include "platform/realmem.h"

FarPtr dataptr(word offset) { return platform::farptr(platform::dataseg(), offset); }

HostLink& hostlink() { return platform::memory().at<HostLink>(dataptr(kSlotHostLink)); }
