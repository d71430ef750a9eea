#pragma once

#include <QMetaType>

// A player record travels between the watcher thread and the GUI thread by its address, as a
// registered pointer type: an address is wider than an int on a 64-bit system. Declared apart
// from the record so that signals can carry it without the record's definition.
class TnAppInfo;
Q_DECLARE_OPAQUE_POINTER(TnAppInfo *)
Q_DECLARE_METATYPE(TnAppInfo *)
