#pragma once

#include "KoClientPolicy.h"

#include <QPointer>

class KoCookiesTable;
class QKoHttpCookie;

// The companion's client: every command is sent, 6000..6999 to "/v1/tonal" and the others to
// the base URL itself; the login messages (6100..6199) ride in `tn_user` and are always
// posted, the key search (6003) in `tonal`, and any other message turns the request into a
// GET. The server's cookies live in a QKoHttpCookie kept in the store. Install it with
// KoHttpClient::use_policy() before the first KoHttpClient::instance().
class KoTonalClientPolicy : public KoClientPolicy {
public:
    // `cookies` null: the jar uses the process-wide store's table (see QKoHttpCookie).
    explicit KoTonalClientPolicy(KoCookiesTable *cookies = nullptr);

    bool prepare(int command, const google::protobuf::Message *message, kodata::KoRequest *envelope,
        Route *route) const override;
    QString user_agent() const override;
    QString failure_text() const override;
    QString timeout_text() const override;
    void attach(KoHttpClient *client, QNetworkAccessManager *manager) override;
    void reply_arrived(QNetworkReply *reply) override;
    bool is_login() const override;
    void clear_cookies() override;

    // The jar made by attach(), owned by the network manager; null before.
    QKoHttpCookie *cookie_jar() const;

private:
    KoCookiesTable *m_cookies;
    QPointer<QKoHttpCookie> m_jar;
};
