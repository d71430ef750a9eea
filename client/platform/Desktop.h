#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace ko::platform {

// A window of the desktop. Ids are 64 bits wide, as handles are on a 64-bit system; 0 is no
// window.
using WindowId = quint64;
constexpr WindowId NO_WINDOW = 0;

// Titles are read into a 256-character buffer: at most 255 characters arrive.
constexpr int WINDOW_TITLE_MAX_CHARS = 255;
// Class names arrive whole up to the largest buffer a caller reads them into (260 characters);
// a caller with a smaller buffer cuts them further.
constexpr int WINDOW_CLASS_MAX_CHARS = 259;

// One entry of a process snapshot.
struct ProcessEntry {
    quint32 pid = 0;
    QString exe_name; // the executable's file name, e.g. "KuGou.exe"
};

// One window as the desktop describes it.
struct WindowEntry {
    WindowId id = NO_WINDOW;
    quint32 pid = 0; // the process that created it
    bool owned = false; // it has an owner window
    bool visible = true;
    QString class_name;
    QString title;
};

// One button of the taskbar's notification area: the executable path of the icon's owner and
// the icon's tool tip, already decoded; or a button without data, or one whose data could not
// be read.
struct TrayButton {
    enum class State { Data, NoData, Unreadable };
    State state = State::Data;
    QString exe_path;
    QString tooltip;
};

// The result of posting a message: on failure the system's error code.
struct PostResult {
    bool ok = false;
    quint32 error = 0;
};

// The taskbar's notification area as found once; reading it again later gives the buttons of
// that moment. Closed when destroyed.
class DesktopTray {
public:
    virtual ~DesktopTray();
    virtual QVector<TrayButton> buttons() = 0;
};

// Every facility of the Windows desktop that Tonalis uses to watch the players and drive the
// plug-in window. Safe to call from several threads at once. A window id that does not exist
// (any more) is answered as a closed window is: a post fails with ERROR_INVALID_WINDOW_HANDLE,
// it has no root and no children, showing and focusing it do nothing.
class Desktop {
public:
    virtual ~Desktop();

    // The running processes in snapshot order; nullopt when the snapshot fails.
    virtual std::optional<QVector<ProcessEntry>> processes() = 0;
    // The children of a window in order; for NO_WINDOW the top-level windows in Z order,
    // topmost first. Hidden windows are included.
    virtual QVector<WindowEntry> childWindows(WindowId parent) = 0;
    QVector<WindowEntry> topLevelWindows() { return childWindows(NO_WINDOW); }
    // The notification area, or nullptr when the desktop has none.
    virtual std::unique_ptr<DesktopTray> openTray() = 0;

    virtual PostResult postMessage(WindowId window, quint32 message, quint64 wparam, qint64 lparam)
        = 0;
    // Gives the window the keyboard focus; false when it does not exist.
    virtual bool setFocus(WindowId window) = 0;
    // The top-level window the window belongs to (itself for a top-level one); NO_WINDOW for
    // an id that does not exist.
    virtual WindowId rootWindow(WindowId window) = 0;
    // Applies a ShowWindow command (SW_HIDE, SW_RESTORE); returns whether the window was
    // visible before, as ShowWindow does.
    virtual bool showWindow(WindowId window, int command) = 0;

    // The screen's horizontal logical pixel density (96 without scaling).
    virtual int logicalDpi() = 0;
};

// The desktop in force: one put in place by a test, else the process-wide simulated desktop
// (SimulatedDesktop.h), which is empty unless TONALIS_DESKTOP names a scenario file.
Desktop &desktop();

// Puts a desktop in place of the process-wide one until called with nullptr. The caller keeps
// ownership and keeps the object alive while it is in place.
void setDesktop(Desktop *desktop);

} // namespace ko::platform
