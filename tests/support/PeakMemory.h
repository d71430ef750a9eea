#pragma once

#include <QtGlobal>

// The process's peak resident memory (VmHWM), for tests that bound what one step costs: reset
// the peak to what is resident now, take the step, read how far the peak rose.
namespace peakmemory {

// Starts the peak again from the resident set of now; false when the kernel refused.
bool restart();
// How far the peak lies above the resident set at the last restart, in bytes; -1 when unknown.
qint64 rise();

} // namespace peakmemory
