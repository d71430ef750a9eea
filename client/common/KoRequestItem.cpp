/*
 * Records one request's receiver and command with a fresh random UUID serial, drawn once at
 * construction, and hands a reply to that receiver when there is one.
 */
#include "KoRequestItem.h"

#include "KoCommandReceiver.h"

#include <QUuid>

KoRequestItem::KoRequestItem(KoCommandReceiver *receiver, int command)
    : m_receiver(receiver)
    , m_command(command)
    , m_serial(make_serial())
{ }

void KoRequestItem::deliver(const kodata::KoRespond *respond) const
{
    if (m_receiver)
        m_receiver->recv_answer(m_command, respond);
}

QByteArray KoRequestItem::make_serial()
{
    return QUuid::createUuid().toByteArray();
}
