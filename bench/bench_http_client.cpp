// Sends requests through KoHttpClient to the stand-in server on 127.0.0.1, 50 in flight,
// and prints requests per second and the process's memory. Three rounds of 1,000: the
// resident size after the last must match the first, or the client keeps something of each
// request (replies, filed items, TLS sessions).

#include "KoCommandReceiver.h"
#include "KoHttpClient.h"
#include "StandInServer.h"
#include "kodata.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kRequests = 1000;
constexpr int kInFlight = 50;
constexpr int kRounds = 3;

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long status_kib(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field)) + 1)
                .trimmed()
                .split(' ')
                .first()
                .toLong();
    return -1;
}

// Keeps kInFlight requests going until `total` have been answered.
class Pump final : public KoCommandReceiver {
public:
    explicit Pump(int total)
        : m_total(total)
    { }

    void start()
    {
        for (int i = 0; i < kInFlight; ++i)
            send();
    }
    void recv(const kodata::KoRespond *respond) override
    {
        ++answered;
        failed += respond->err() != kodata::ERROR_OK;
        if (m_sent < m_total)
            send();
    }
    bool done() const { return answered == m_total; }

    int answered = 0;
    int failed = 0;

private:
    void send()
    {
        kodata::KoAnchorEffectMenu menu;
        menu.set_identity("koanchor_tonecrate");
        ++m_sent;
        if (!KoHttpClient::instance()->send_request(kodata::CMD_ANCHOR_GET_MENU, &menu, this))
            ++failed, ++answered;
    }

    int m_total;
    int m_sent = 0;
};

QString menu_text()
{
    QString text = QStringLiteral("err: ERROR_OK anchor_menu { identity: \"koanchor_tonecrate\" ");
    for (int c = 0; c < 4; ++c) {
        text += QStringLiteral("classes { name: \"class %1\" ").arg(c);
        for (int e = 0; e < 12; ++e)
            text += QStringLiteral("effects { name: \"effect %1\" md5: \"%2\" class_name: \"class "
                                   "%3\" } ")
                        .arg(e)
                        .arg(QString(32, QLatin1Char('a' + e % 6)))
                        .arg(c);
        text += QStringLiteral("} ");
    }
    return text + QStringLiteral("}");
}

bool run_round(int round)
{
    Pump pump(kRequests);
    QElapsedTimer timer;
    timer.start();
    pump.start();
    if (!QTest::qWaitFor([&] { return pump.done(); }, 300000)) {
        std::fprintf(stderr, "round %d: only %d of %d answered\n", round, pump.answered, kRequests);
        return false;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Let the released replies go before measuring.
    QTest::qWait(100);
    std::printf("round %d: %d requests, %d in flight: %.0f requests/s (%.2f s), %d failed; "
                "resident %ld KiB, peak %ld KiB\n",
        round, kRequests, kInFlight, kRequests / seconds, seconds, pump.failed,
        status_kib("VmRSS:"), status_kib("VmHWM:"));
    return pump.failed == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StandInServer server;
    if (!server.start(QJsonObject {
            { "default", QJsonObject { { "respond", menu_text() }, { "zlib", true } } } })) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("KO_API_BASE_URL", server.base_url().toEncoded());
    KoHttpClient *client = KoHttpClient::instance();

    // Memory is measured after each round, when the client is idle again.
    long resident[kRounds + 1] = {};
    for (int round = 1; round <= kRounds; ++round) {
        if (!run_round(round))
            return 1;
        resident[round] = status_kib("VmRSS:");
    }
    const int replies_left
        = client->findChild<QNetworkAccessManager *>()->findChildren<QNetworkReply *>().size();
    std::printf("after %d requests: %d filed, %d reply objects left; resident size grew %ld KiB "
                "from the end of round 1 to the end of round %d\n",
        kRounds * kRequests, client->pending_count(), replies_left, resident[kRounds] - resident[1],
        kRounds);
    return 0;
}
