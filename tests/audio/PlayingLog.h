#pragma once

#include "TestWaits.h"

#include <QObject>
#include <QStringList>

// What the signal bus reports about playing, as "md5:true" / "md5:false", in the order the GUI
// thread receives it, from the log's creation on.
class PlayingLog : public QObject {
    Q_OBJECT

public:
    PlayingLog();

    QStringList events() const { return m_events; }
    void clear() { m_events.clear(); }
    // Runs the event loop until the event has arrived, at most timeout_ms.
    bool wait_for(const QString &event, int timeout_ms = kotest::hang_guard_ms);
    // Delivers what this thread has posted so far.
    void flush();
    // Runs the event loop until nothing new has arrived for quiet_ms.
    void settle(int quiet_ms = kotest::in_process_negative_ms);

    static QString event(const QString &md5, bool playing);

private:
    QStringList m_events;
};
