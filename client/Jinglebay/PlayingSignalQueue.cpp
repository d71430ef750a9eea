/*
 * Batches playing marks under a mutex and emits them on the bus's thread. post() appends a mark
 * and queues a deliver() call only when none is pending. deliver() swaps the whole batch out under
 * the lock, then emits the marks in posting order without holding it.
 */
#include "PlayingSignalQueue.h"

#include "QAnchorSigBus.h"

PlayingSignalQueue *PlayingSignalQueue::instance()
{
    static auto *const queue = [] {
        auto *created = new PlayingSignalQueue;
        created->moveToThread(QAnchorSigBus::instance()->thread());
        return created;
    }();
    return queue;
}

void PlayingSignalQueue::post(const QString &md5, bool playing)
{
    bool wake = false;
    {
        const std::lock_guard guard(m_mutex);
        m_pending.append({ md5, playing });
        // Posts made before deliver() clears the flag join the same batch: three quick posts make
        // one queued call.
        wake = !m_delivery_queued;
        m_delivery_queued = true;
    }
    // One wake-up per batch; by name, so that no data of ours travels in Qt's event.
    if (wake)
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void PlayingSignalQueue::deliver()
{
    QVector<QPair<QString, bool>> batch;
    {
        const std::lock_guard guard(m_mutex);
        batch.swap(m_pending);
        m_delivery_queued = false;
    }
    QAnchorSigBus *bus = QAnchorSigBus::instance();
    for (const auto &[md5, playing] : qAsConst(batch))
        emit bus->playing_sig(md5, playing);
}
