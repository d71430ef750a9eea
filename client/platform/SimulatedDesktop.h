#pragma once

#include "Desktop.h"
#include "DesktopConstants.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QVector>

#include <mutex>
#include <vector>

// A scriptable desktop: processes, window trees, a notification area and the density, set up in
// process by tests or from a JSON scenario file, so that the real program can be driven and
// observed from outside. Every post, focus and show call is kept in a journal, in order, and can
// also be appended to a file as JSON lines. Show calls change the window's visibility; nothing
// else acts on the model by itself.
//
// Scenario (every member optional; a file replaces the whole model):
//   {"density": 96, "snapshot_fails": false,
//    "processes": [{"pid": 100, "exe": "KuGou.exe"}],
//    "windows": [{"id": 1, "pid": 100, "class": "kugou_ui", "title": "...", "owned": false,
//                 "visible": true, "children": [...]}],
//    "tray": [{"path": "C:\\Apps\\MvBoxPlayer.exe", "tooltip": "..."}, {"no_data": true},
//             {"unreadable": true}],
//    "post_errors": {"1": 1400}}
// Windows are listed topmost first; ids are positive integers below 2^53, unique in the file; a
// child without "pid" belongs to its parent's process. No "tray", or null: no notification area.
//
// Journal lines:
//   {"op":"post","window":1,"msg":513,"wparam":1,"lparam":8716430,"ok":true,"error":0}
//   {"op":"focus","window":1}
//   {"op":"show","window":1,"cmd":0}
namespace ko::platform {

class SimulatedDesktop final : public Desktop {
public:
    struct JournalEntry {
        enum class Op { Post, Focus, Show };
        Op op = Op::Post;
        WindowId window = NO_WINDOW;
        quint32 message = 0; // post only
        quint64 wparam = 0; // post only
        qint64 lparam = 0; // post only
        bool ok = false; // post only
        quint32 error = 0; // post only
        int command = 0; // show only

        // The entry's journal line, without the line end.
        QByteArray toJson() const;
        bool operator==(const JournalEntry &other) const;
    };

    SimulatedDesktop();
    ~SimulatedDesktop() override;

    // The desktop of the process: its scenario from TONALIS_DESKTOP and its journal file from
    // TONALIS_DESKTOP_LOG when they are set; empty otherwise.
    static SimulatedDesktop &process();

    // Desktop
    std::optional<QVector<ProcessEntry>> processes() override;
    QVector<WindowEntry> childWindows(WindowId parent) override;
    std::unique_ptr<DesktopTray> openTray() override;
    PostResult postMessage(
        WindowId window, quint32 message, quint64 wparam, qint64 lparam) override;
    bool setFocus(WindowId window) override;
    WindowId rootWindow(WindowId window) override;
    bool showWindow(WindowId window, int command) override;
    int logicalDpi() override;

    // The model.
    void setLogicalDpi(int dpi);
    void setSnapshotFails(bool fails);
    // Appends a process at the end of the snapshot; startProcess picks a pid of its own.
    void addProcess(quint32 pid, const QString &exe_name);
    quint32 startProcess(const QString &exe_name);
    // Ends the process and closes its windows.
    void stopProcess(quint32 pid);
    // The same executable comes back at the same place in the snapshot with a new pid; its
    // top-level windows come back with it under new ids (the old ids no longer exist).
    quint32 restartProcess(quint32 pid);
    // Adds a window below its siblings (at the bottom of the Z order for a top-level one) and
    // returns its id: the entry's id, or a fresh one when that is NO_WINDOW. A child whose pid
    // is 0 belongs to its parent's process. Returns NO_WINDOW when the id is taken or the
    // parent does not exist.
    WindowId addWindow(const WindowEntry &window, WindowId parent = NO_WINDOW);
    // Closes a window with all its children.
    void removeWindow(WindowId window);
    void setWindowTitle(WindowId window, const QString &title);
    void setWindowVisible(WindowId window, bool visible);
    // Brings a window to the top of its siblings.
    void raiseWindow(WindowId window);
    std::optional<WindowEntry> window(WindowId id) const;
    // nullopt: no notification area.
    void setTray(std::optional<QVector<TrayButton>> buttons);
    // Posts to the window fail with this code from now on; 0 lets them succeed again.
    void setPostError(WindowId window, quint32 error);

    // Replaces the model by a scenario; on error leaves it as it was and says why.
    bool loadScenario(const QByteArray &json, QString *error = nullptr);
    // Loads the file now and again on the first query after it changes (its size and times,
    // checked without reading it; its contents, while it was changed within the last second).
    // A file that cannot be read or does not parse is reported on standard error and leaves
    // the model as it was.
    void watchScenarioFile(const QString &path);

    QVector<JournalEntry> journal() const;
    void clearJournal();
    // Appends every later journal entry to this file, one flushed line each; empty: none.
    // Only a regular file is taken (created when missing), never waiting for it: on false (a
    // FIFO, a device, a file that cannot be opened) no journal file is written, and `error`
    // says why.
    bool setJournalFile(const QString &path, QString *error = nullptr);

private:
    struct Node {
        WindowEntry entry;
        WindowId parent = NO_WINDOW;
        QVector<WindowId> children;
    };
    struct Model {
        int dpi = DEFAULT_LOGICAL_DPI;
        bool snapshot_fails = false;
        QVector<ProcessEntry> processes;
        QHash<WindowId, Node> windows;
        QVector<WindowId> top_level; // topmost first
        std::optional<QVector<TrayButton>> tray;
        QHash<WindowId, quint32> post_errors;
    };
    class Tray;

    void refreshLocked();
    void recordLocked(const JournalEntry &entry);
    QVector<WindowId> &siblingsLocked(WindowId parent);
    void removeWindowLocked(WindowId window);
    WindowId freshIdLocked();
    quint32 freshPidLocked();
    QVector<TrayButton> trayButtons();

    // A standard mutex: ThreadSanitizer sees its ordering (Qt's own is not instrumented).
    mutable std::mutex m_mutex;
    Model m_model;
    // A standard vector: GCC's optimiser mistakes QVector's growth for a write past its header.
    std::vector<JournalEntry> m_journal;
    QFile m_journal_file;
    QString m_scenario_path;
    QByteArray m_scenario_seen; // the contents last loaded or rejected
    // What identifies the file's state without reading it: device, inode, size, modification
    // and change times (nanoseconds).
    struct ScenarioStamp {
        qint64 device = -1, inode = -1, size = -1, mtime_ns = -1, ctime_ns = -1;
        bool operator==(const ScenarioStamp &o) const
        {
            return device == o.device && inode == o.inode && size == o.size
                && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
        }
    };
    ScenarioStamp m_scenario_stamp; // of the file as last read
    // A file stamped less than this long ago is read again: an edit within the same tick of
    // the kernel's file clock would keep the stamp.
    static constexpr qint64 kSettledNs = 1000000000;
    bool m_scenario_unreadable = false;
    WindowId m_next_id = 0x100000000ULL; // fresh ids lie above 4 GiB, as 64-bit handles may
    quint32 m_next_pid = 10000;
};

} // namespace ko::platform
