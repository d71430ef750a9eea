#pragma once

#include "TnAppInfoMetaType.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <mutex>

class QKugouBanzou;
class QTimer;
namespace ko::platform {
class DesktopTray;
}

// Watches ten music players on this PC: every 2000 ms, on the thread it was moved to, it checks
// whether each player's process runs and reads the song from where that player shows it (a
// top-level window's title, the tray icon's tool tip, or the accompaniment tool's log), through
// the desktop layer. A running player's new title is published on KoDataBus::app_change_signal;
// a player's process starting or ending is announced on app_status_change_signal.
//
// Built on the GUI thread; the main window moves it to a thread of its own. To end that thread
// at quit: QMetaObject::invokeMethod(watcher, "stop") and then wait for the thread.
class TnTitleEnum : public QObject {
    Q_OBJECT
public:
    explicit TnTitleEnum(QObject *parent = nullptr);
    ~TnTitleEnum() override;

    // The icon resource path for an executable name; empty text for a name not watched.
    QString icon_path(const QString &exe_name) const;
    // The player records in table order; each lives until the process ends.
    QVector<TnAppInfo *> players() const;
    // Titles that are never taken for a song (menus and dialogs of the players).
    static bool is_ignored_title(const QString &title);

signals:
    void show_windows_signal(QString);
    void app_change_signal(TnAppInfo *); // declared for the main window; never emitted
    void app_status_change_signal(TnAppInfo *);

public slots:
    // One watcher cycle.
    void refresh_windows_window();
    // Stops both timers and closes the tray, on the watcher's thread; when that thread is not
    // the application's own, also ends its event loop so that it can be waited for.
    void stop();

private:
    void register_players();
    TnAppInfo *add_player(const QString &exe_name, const QString &window_class,
        const QString &display_name, const QString &separator);
    // The ids of every process of the record's executable, first the one the record keeps;
    // the record's own id alone when no snapshot could be taken.
    QVector<std::uint32_t> scan_process(TnAppInfo *record);
    void enum_windows(TnAppInfo *record, const QVector<std::uint32_t> &pids);
    void read_tray_tooltips(TnAppInfo *record);

    QTimer *m_timer = nullptr;
    mutable std::mutex m_list_mutex;
    QVector<TnAppInfo *> m_records;
    QMap<QString, QString> m_icons;
    QKugouBanzou *m_accompaniment = nullptr;
    std::unique_ptr<ko::platform::DesktopTray> m_tray;
};
