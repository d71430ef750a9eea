/*
 * Records each playing report from the signal bus as a string, in the order this thread receives
 * them, and lets a test wait for one report, deliver posted events, or wait until reports stop
 * arriving.
 */
#include "PlayingLog.h"

#include "QAnchorSigBus.h"

#include <QCoreApplication>
#include <QTest>

PlayingLog::PlayingLog()
{
    // What was posted before the log started is not its business.
    QCoreApplication::sendPostedEvents();
    connect(QAnchorSigBus::instance(), &QAnchorSigBus::playing_sig, this,
        [this](const QString &md5, bool playing) { m_events.append(event(md5, playing)); });
}

bool PlayingLog::wait_for(const QString &expected, int timeout_ms)
{
    return QTest::qWaitFor([&] { return m_events.contains(expected); }, timeout_ms);
}

void PlayingLog::flush()
{
    QCoreApplication::sendPostedEvents();
}

void PlayingLog::settle(int quiet_ms)
{
    // Starting at -1 makes the loop wait at least once, even before any report has arrived.
    int seen = -1;
    while (seen != m_events.size()) {
        seen = m_events.size();
        QTest::qWait(quiet_ms);
    }
}

QString PlayingLog::event(const QString &md5, bool playing)
{
    return md5 + (playing ? QStringLiteral(":true") : QStringLiteral(":false"));
}
