#pragma once

#include "KoCommandReceiver.h"
#include "TestWaits.h"
#include "kodata.pb.h"

#include <QList>
#include <QTest>

#include <functional>

// A receiver that keeps a copy of every reply it gets, in order.
class RecordingReceiver final : public KoCommandReceiver {
public:
    void recv(const kodata::KoRespond *respond) override
    {
        replies.append(*respond);
        if (on_recv)
            on_recv(*respond);
    }

    bool wait_for(int count, int timeout_ms = kotest::hang_guard_ms)
    {
        return QTest::qWaitFor([&] { return replies.size() >= count; }, timeout_ms);
    }

    QList<kodata::KoRespond> replies;
    std::function<void(const kodata::KoRespond &)> on_recv;
};
