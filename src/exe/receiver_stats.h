#pragma once
// The statistics readout of extended displays shown here: one process-wide flag that the
// settings page sets before it sends the settings, so an open display follows at once.

namespace quillomare::exe::receiver {

// Stores the flag; true when it changed.
bool set_stats_overlay(bool on);
bool stats_overlay();

}  // namespace quillomare::exe::receiver
