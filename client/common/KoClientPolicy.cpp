/*
 * Default hooks: attaching and each arriving reply do nothing.
 */
#include "KoClientPolicy.h"

void KoClientPolicy::attach(KoHttpClient *, QNetworkAccessManager *) { }

void KoClientPolicy::reply_arrived(QNetworkReply *) { }
