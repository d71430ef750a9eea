#pragma once

#include <QtGlobal>

namespace kotest {

// Bytes this process has read through system calls so far (the kernel's count in
// /proc/self/io); -1 when it cannot be read.
qint64 bytes_read_by_process();

} // namespace kotest
