#pragma once

#include "SimulatedDesktop.h"

#include <QByteArray>
#include <QString>

class QUrl;

class TnAppInfo;
class TnTitleEnum;

// A simulated desktop put in place for the lifetime of the object.
class ScopedDesktop {
public:
    ScopedDesktop() { ko::platform::setDesktop(&desktop); }
    ~ScopedDesktop() { ko::platform::setDesktop(nullptr); }
    ScopedDesktop(const ScopedDesktop &) = delete;
    ScopedDesktop &operator=(const ScopedDesktop &) = delete;

    ko::platform::SimulatedDesktop desktop;
};

// The watcher's record of a player.
TnAppInfo *player(const TnTitleEnum &watcher, const QString &exe_name);

// Stops the watcher's and the log reader's timers, so that only the cycles a test runs happen.
void hold_timers(TnTitleEnum &watcher);

// A top-level window of the process with this class and title.
ko::platform::WindowId add_window(ko::platform::SimulatedDesktop &desktop, quint32 pid,
    const QString &class_name, const QString &title);

// Appends text, encoded as GBK, to the file (created when missing).
void append_gbk(const QString &path, const QString &text);
QByteArray gbk(const QString &text);

// The store and the server client as the program sets them up, against the server at
// `base_url`: APPDATA and tn.db in `folder`, the Tonalis client policy. False when a step failed.
bool open_tonal_client(const QString &folder, const QUrl &base_url);
