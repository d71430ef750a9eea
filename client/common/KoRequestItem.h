#pragma once

#include <QByteArray>

class KoCommandReceiver;
namespace kodata {
class KoRespond;
}

// One request in flight: who asked what, and the serial that travels as "Serial-Num".
class KoRequestItem {
public:
    explicit KoRequestItem(KoCommandReceiver *receiver, int command = 0);

    QByteArray serial() const { return m_serial; }
    KoCommandReceiver *receiver() const { return m_receiver; }
    int command() const { return m_command; }
    // Hands the reply to the receiver; a null receiver gets nothing.
    void deliver(const kodata::KoRespond *respond) const;

    // A fresh random UUID as 38 characters: lower-case hex in braces.
    static QByteArray make_serial();

private:
    KoCommandReceiver *m_receiver;
    int m_command;
    QByteArray m_serial;
};
