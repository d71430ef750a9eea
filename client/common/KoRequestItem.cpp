#include "KoRequestItem.h"

#include "KoCommandReceiver.h"

#include <QUuid>

KoRequestItem::KoRequestItem(KoCommandReceiver *receiver)
    : receiver_(receiver)
    , serial_(make_serial())
{ }

void KoRequestItem::deliver(const kodata::KoRespond *respond) const
{
    if (receiver_)
        receiver_->recv(respond);
}

QByteArray KoRequestItem::make_serial()
{
    return QUuid::createUuid().toByteArray();
}
