#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <mutex>

// Carries the audio engine's playing_sig emissions from any thread to the signal bus's thread and
// emits them there, in the order they were posted. Posting from the GUI thread is queued as well,
// so that the receivers see each effect's start and end in the order the engine decided them.
class PlayingSignalQueue : public QObject {
    Q_OBJECT

public:
    // Created on first use and moved to the bus's thread; never destroyed.
    static PlayingSignalQueue *instance();

    void post(const QString &md5, bool playing);

private slots:
    void deliver();

private:
    PlayingSignalQueue() = default;

    std::mutex m_mutex; // the hand-over between threads, visible to ThreadSanitizer
    QVector<QPair<QString, bool>> m_pending;
    bool m_delivery_queued = false;
};
