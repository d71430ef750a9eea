#include "KoRequestItem.h"

#include "KoCommandReceiver.h"

#include <QUuid>

KoRequestItem::KoRequestItem(KoCommandReceiver *receiver)
    : m_receiver(receiver)
    , m_serial(make_serial())
{ }

void KoRequestItem::deliver(const kodata::KoRespond *respond) const
{
    if (m_receiver)
        m_receiver->recv(respond);
}

QByteArray KoRequestItem::make_serial()
{
    return QUuid::createUuid().toByteArray();
}
