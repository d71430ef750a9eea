#pragma once

// How long tests wait, in one place. A test waits for the event it expects; these limits only
// keep a hung program from running the suite into its time limit, so they are generous and
// never a measure of speed (speed bounds live in bench/).
namespace kotest {

// The most a poll for an expected event may take before the test calls it a hang.
constexpr int hang_guard_ms = 60000;

// A check that something does NOT happen waits several of the program's own cycles, so that a
// late reaction would have shown: one cycle is a turn of a program's event loop on a loaded
// machine (a reply handled, a key press taken, a closed window's consequences).
constexpr int program_cycle_ms = 500;
constexpr int negative_check_cycles = 5;
constexpr int negative_check_ms = negative_check_cycles * program_cycle_ms;

// In the test's own process a cycle is a turn of its event loop, with what its other threads
// (an audio device's, the network's) queued for it handled.
constexpr int in_process_cycle_ms = 20;
constexpr int in_process_negative_ms = negative_check_cycles * in_process_cycle_ms;

// Tonalis's watcher looks at the music players every 2 s (TnTitleEnum); what it must not do,
// or a cycle nothing outside the program shows, is given as many of its cycles.
constexpr int tonalis_watch_cycle_ms = 2000;
constexpr int tonalis_watch_negative_ms = negative_check_cycles * tonalis_watch_cycle_ms;

} // namespace kotest
