/*
 * Withdraws this receiver's in-flight requests when it is destroyed.
 */
#include "KoCommandReceiver.h"

#include "KoHttpClient.h"

KoCommandReceiver::~KoCommandReceiver()
{
    KoHttpClient::receiver_gone(this);
}
