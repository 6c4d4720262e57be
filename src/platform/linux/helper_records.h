#pragma once
// The injection thread's records in the helper pipe's layout. On this platform the records
// carry what XTest takes: root-window pixels (absolute moves) and X keycodes (as scan codes),
// and buttons as the layout's button flags, wheel notches of 120.

#include "platform/linux/inject.h"
#include "platform/uia/uia_wire.h"

#include <span>
#include <vector>

namespace quillomare::platform::linux {

std::vector<uia::InputRecord> helper_records(std::span<const InjectRecord> records);

}  // namespace quillomare::platform::linux
