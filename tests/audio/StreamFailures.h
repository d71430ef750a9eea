#pragma once

#include "QDirectSoundDevice.h"

#include <QObject>

// Counts how often a device says its stream failed, from the counter's making on. The device says
// it from a thread of its own: counted in this thread, as its event loop delivers them.
class StreamFailures {
public:
    explicit StreamFailures(QDirectSoundDevice *device)
    {
        QObject::connect(
            device, &QDirectSoundDevice::stream_failed, &m_context, [this] { ++m_count; },
            Qt::QueuedConnection);
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};
