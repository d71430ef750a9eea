#pragma once

#include <QByteArray>

class KoCommandReceiver;
namespace kodata {
class KoRespond;
}

// One request in flight: who asked, and the serial that travels as "Serial-Num".
class KoRequestItem {
public:
    explicit KoRequestItem(KoCommandReceiver *receiver);

    QByteArray serial() const { return m_serial; }
    KoCommandReceiver *receiver() const { return m_receiver; }
    // Hands the reply to the receiver; a null receiver gets nothing.
    void deliver(const kodata::KoRespond *respond) const;

    // A fresh random UUID as 38 characters: lower-case hex in braces.
    static QByteArray make_serial();

private:
    KoCommandReceiver *m_receiver;
    QByteArray m_serial;
};
