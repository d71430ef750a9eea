#pragma once

#include <QByteArray>

#include <optional>

namespace ko::platform {

// Widths of the monitor nearest the desktop window: its rectangle in logical pixels and its
// current display mode in physical pixels; 0 when unknown.
struct MonitorWidths {
    int logical = 0;
    int physical = 0;
};

// What the client runtime reads of the Windows installation it runs on. Off Windows the
// answers are those of a PC that is not Windows 10.
class WindowsFacts {
public:
    virtual ~WindowsFacts();

    virtual bool isWindows10() const = 0;
    // The "ReleaseId" value below HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion
    // as the bytes it holds (e.g. "1607"); nullopt when the key or the value is missing or
    // does not fit a 1024-byte buffer.
    virtual std::optional<QByteArray> releaseId() const = 0;
    virtual MonitorWidths desktopMonitorWidths() const = 0;
};

// The facts in force: the running system's unless a test has put others in place.
const WindowsFacts &windowsFacts();

// Puts facts in place of the running system's until called with nullptr. The caller keeps
// ownership and keeps the object alive while it is in place.
void setWindowsFacts(const WindowsFacts *facts);

} // namespace ko::platform
