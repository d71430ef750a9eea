#pragma once

#include <QtGlobal>

namespace kotest {

// Bytes this process has read through system calls so far (the kernel's count in
// /proc/self/io); -1 when it cannot be read.
qint64 bytes_read_by_process();

} // namespace kotest

namespace kotest {

// The peak of this process's resident memory in bytes (VmHWM of /proc/self/status); -1 when
// it cannot be read.
qint64 peak_resident_bytes();
// Starts the peak over from what is resident now; false when the kernel refused.
bool reset_peak_resident();

} // namespace kotest
