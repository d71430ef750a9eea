#pragma once

// How long tests wait, in one place. A test waits for the event it expects; these limits only
// keep a hung program from running the suite into its time limit, so they are generous and
// never a measure of speed (speed bounds live in bench/).
namespace kotest {

// The most a poll for an expected event may take before the test calls it a hang.
constexpr int hang_guard_ms = 60000;

// A check that something does NOT happen waits this many of the program's own cycles (an event
// loop round trip, a timer period) so a late reaction would have shown.
constexpr int negative_check_cycles = 5;

} // namespace kotest
