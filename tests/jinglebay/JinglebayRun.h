#pragma once

#include "AudioTestEnvironment.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QColor>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

// End-to-end runs of the real Jinglebay program under an X display (DISPLAY must be set): its
// working folder with start.js and effect files, a fake `node` first on PATH, a fresh APPDATA
// per start, the store seeded through the store and read back without locks, and the program's
// windows found and driven with xdotool.
namespace jbtest {

// The test tones' level is about 0.06 RMS; silence is exactly 0.
constexpr double audible = 0.03;
// Ctrl+Shift+Alt as a favourite stores it, and as the program grabs it on X (ControlMask |
// ShiftMask | Mod1Mask; X's header stays out of here for its macros).
constexpr int ctrl_shift_alt = 7;
constexpr unsigned x_ctrl_shift_alt = 0x0d;

struct Favourite {
    QString md5;
    int modifier = 0;
    int key = 0;
};

class JinglebayDesk {
public:
    JinglebayDesk();
    ~JinglebayDesk();
    JinglebayDesk(const JinglebayDesk &) = delete;
    JinglebayDesk &operator=(const JinglebayDesk &) = delete;

    // Starts the display (made this process's DISPLAY) and PulseAudio with the sinks jb_a and
    // jb_b; false with error() set when either cannot start.
    bool start_real_parts();
    // Makes the working folder (start.js, anchor/) and the fake node; false with error() set.
    bool set_up();
    QString error() const { return m_error; }
    XvfbDisplay &display() { return m_xvfb; }
    audiotest::PulseTestServer &pulse() { return m_pulse; }

    QString work_dir() const;
    // A path inside anchor/ of the working folder; its folders are made.
    QString effect_path(const QString &relative) const;
    // A new, empty APPDATA folder for the next start.
    void fresh_appdata();
    QString database_path() const;

    // Writes settings and favourites into the database of the current APPDATA through the store.
    void seed(const QMap<QString, QString> &settings, const QVector<Favourite> &favourites = {});
    // What the database holds now, read without any lock while the program runs (poll these): a
    // setting (empty when absent), the favourites' digests in order, the tables present. While
    // the file cannot be read, the answer is a line starting "unreadable: ".
    QString setting(const QString &key) const;
    QStringList favourites() const;
    QStringList tables() const;

    // The environment for a start: this process's (PulseAudio, DISPLAY) with the xcb platform,
    // the API base URL, the current APPDATA, an instance scope of the desk's own and the fake
    // node first on PATH.
    QProcessEnvironment environment(const QUrl &api_base_url) const;

    // Each start of the fake node: "<working folder>|<arguments>".
    QStringList node_calls() const;
    // Whether the fake nodes started so far all still run.
    bool nodes_running() const;

private:
    XvfbDisplay m_xvfb;
    audiotest::PulseTestServer m_pulse;
    QTemporaryDir m_dir;
    QString m_appdata;
    int m_appdata_count = 0;
    QString m_error;
};

// One run of the program.
class JinglebayProcess {
public:
    JinglebayProcess() = default;
    ~JinglebayProcess();
    JinglebayProcess(const JinglebayProcess &) = delete;
    JinglebayProcess &operator=(const JinglebayProcess &) = delete;

    static QString program();

    bool start(const JinglebayDesk &desk, const QUrl &api_base_url);
    // start() and wait_for_window(); the program's output is printed when no window shows.
    bool start_with_window(const JinglebayDesk &desk, const QUrl &api_base_url);
    // Waits for the main window to be shown; its X window id, or empty.
    QString wait_for_window(int timeout_ms = kotest::hang_guard_ms);
    bool is_running() const { return m_process.state() != QProcess::NotRunning; }
    // True when the program ended by itself within the time, with its exit code.
    bool wait_for_exit(int timeout_ms, int *exit_code);
    qint64 pid() const { return m_process.processId(); }
    QString output();

private:
    QProcess m_process;
    QString m_output;
};

// xdotool with the arguments; its standard output through `out` when given.
bool xdotool(const QStringList &args, QByteArray *out = nullptr);
// The ids of the visible windows whose title matches the pattern (xdotool search --name).
QStringList visible_windows(const QString &title_pattern);
// A window's geometry on the screen, from xdotool; invalid when it is gone.
QRect window_geometry(const QString &window_id);
// The colour of one pixel of the screen; invalid when it cannot be read.
QColor screen_pixel(const QPoint &point);
// Clicks at a point of the screen with the left (1) or right (3) button.
bool click_at(const QPoint &point, int button = 1);
// Whether some X client other than this process holds a passive grab on the combination of a
// keysym name ("F1") and modifier masks (ControlMask and so on) on the root window.
bool key_grabbed_elsewhere(const char *keysym, unsigned modifiers);

} // namespace jbtest
