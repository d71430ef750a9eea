#pragma once

#include <QString>

// Whether a Unix socket of this network namespace is bound to the name in Linux's abstract
// namespace (given without its leading zero byte), as /proc/net/unix lists them.
bool abstract_socket_bound(const QString &name);
