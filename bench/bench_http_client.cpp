// Sends requests through KoHttpClient to the stand-in server on 127.0.0.1, 50 in flight
// without a pause, and prints requests per second and the process's memory. Memory is
// sampled while the client is busy, every 1,000 answers: the heap in use (what the
// allocator has handed out and not had back) and the resident size. Neither may grow with
// the number of answered requests; the heap figure tells retention apart from an allocator
// that keeps freed pages.
//
//   bench_http_client [REQUESTS]       (6,000 by default, at least 2,000)

#include "BenchReport.h"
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
#include <QVector>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kDefaultRequests = 6000;
constexpr int kInFlight = 50;
constexpr int kSampleEvery = 1000;
// Growth below this per answered request is noise (allocator bins, Qt's lazily made caches).
constexpr double kGrowthToleranceBytes = 256;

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

struct Sample {
    int answered;
    double heap_kib;
    long resident_kib;
};

Sample sample(int answered)
{
    const struct mallinfo2 info = mallinfo2();
    return { answered, static_cast<double>(info.uordblks) / 1024.0, status_kib("VmRSS:") };
}

// Keeps kInFlight requests going until `total` have been answered, sampling memory on the way.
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
        if (answered % kSampleEvery == 0)
            samples << sample(answered);
        if (m_sent < m_total)
            send();
    }
    bool done() const { return answered == m_total; }

    int answered = 0;
    int failed = 0;
    QVector<Sample> samples;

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

// Bytes per answered request between the first sample (caches warm) and the last.
double growth_per_request(
    const Sample &first, const Sample &last, double first_kib, double last_kib)
{
    return (last_kib - first_kib) * 1024.0 / (last.answered - first.answered);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int requests
        = argc > 1 ? qMax(2 * kSampleEvery, QByteArray(argv[1]).toInt()) : kDefaultRequests;
    StandInServer server;
    if (!server.start(QJsonObject {
            { "default", QJsonObject { { "respond", menu_text() }, { "zlib", true } } } })) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("KO_API_BASE_URL", server.base_url().toEncoded());
    KoHttpClient *client = KoHttpClient::instance();

    const Sample before = sample(0);
    Pump pump(requests);
    QElapsedTimer timer;
    timer.start();
    pump.start();
    if (!QTest::qWaitFor([&] { return pump.done(); }, 600000)) {
        std::fprintf(stderr, "only %d of %d answered\n", pump.answered, requests);
        return 1;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%d requests, %d in flight, never idle: %.0f requests/s (%.2f s), %d failed\n",
        requests, kInFlight, requests / seconds, seconds, pump.failed);
    std::printf("%8s %14s %14s\n", "answered", "heap in use", "resident");
    std::printf(
        "%8d %10.0f KiB %10ld KiB\n", before.answered, before.heap_kib, before.resident_kib);
    for (const Sample &s : qAsConst(pump.samples))
        std::printf("%8d %10.0f KiB %10ld KiB\n", s.answered, s.heap_kib, s.resident_kib);

    // Let the released replies go, then look once more at an idle client.
    QTest::qWait(200);
    const Sample idle = sample(requests);
    const int replies_left
        = client->findChild<QNetworkAccessManager *>()->findChildren<QNetworkReply *>().size();
    std::printf("idle    %10.0f KiB %10ld KiB   peak resident %ld KiB; %d filed, %d reply "
                "objects left\n",
        idle.heap_kib, idle.resident_kib, status_kib("VmHWM:"), client->pending_count(),
        replies_left);

    const Sample &first = pump.samples.first();
    const Sample &last = pump.samples.last();
    const double heap_growth = growth_per_request(first, last, first.heap_kib, last.heap_kib);
    const double resident_growth = growth_per_request(first, last,
        static_cast<double>(first.resident_kib), static_cast<double>(last.resident_kib));
    const bool grows
        = heap_growth > kGrowthToleranceBytes || resident_growth > kGrowthToleranceBytes;
    std::printf("while busy, from %d to %d answered: heap %+.0f B, resident %+.0f B per "
                "request: %s\n",
        first.answered, last.answered, heap_growth, resident_growth, grows ? "GROWS" : "flat");
    const int growth_result = bench_report("client heap growth per request while busy", heap_growth,
        "B", NAN, "<= tolerance, none failed", pump.failed == 0 && !grows);
    return growth_result == 0 ? 0 : 2;
}
