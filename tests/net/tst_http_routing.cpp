// Replies reach the receiver that asked, once, whatever their order; withdrawn and destroyed
// receivers get nothing; every reply object is released.
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSignalSpy>

#include <memory>

namespace {

// Builds one scenario step: an OK reply whose errMsg carries text, with echo_cmd so the reply
// shows which command it answers, sent after delay_ms.
QJsonObject answer(const char *text, int delay_ms = 0)
{
    // The text goes between the quotes unchanged, so callers pass plain words.
    return QJsonObject { { "respond", QStringLiteral("err: ERROR_OK errMsg: \"%1\"").arg(text) },
        { "echo_cmd", true }, { "delay_ms", delay_ms } };
}

} // namespace

class TestHttpRouting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void replies_in_opposite_order_reach_their_receivers();
    void serials_never_repeat();
    void removed_receiver_gets_nothing();
    void receiver_destroyed_in_flight_is_not_called();
    void null_receiver_is_taken_from_the_map();
    void receiver_may_send_from_recv();

private:
    KoHttpClient *m_client = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<QSignalSpy> m_finished;
    StandInServer m_server;
};

void TestHttpRouting::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    m_client = KoHttpClient::instance();
    // The client's network manager is found as its child, so the test can watch finished signals
    // and reply objects.
    m_manager = m_client->findChild<QNetworkAccessManager *>();
    QVERIFY(m_manager);
}

void TestHttpRouting::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestHttpRouting::init()
{
    m_server.take_requests();
    // A new spy for each test, so its count starts at zero.
    m_finished = std::make_unique<QSignalSpy>(m_manager, &QNetworkAccessManager::finished);
}

void TestHttpRouting::cleanup()
{
    // Nothing stays behind: no filed request, no reply object.
    QCOMPARE(m_client->pending_count(), 0);
    // Polled rather than checked once, so that reply objects released after the last delivery have
    // time to go.
    QTRY_VERIFY(m_manager->findChildren<QNetworkReply *>().isEmpty());
}

void TestHttpRouting::replies_in_opposite_order_reach_their_receivers()
{
    // The first answer is held by the server until a third request arrives, which is sent
    // only once the second answer has been delivered: the order does not depend on timing.
    QJsonObject held = answer("slow");
    // The server keeps this answer back until a 7000 request arrives.
    held.insert("hold_until", 7000);
    QVERIFY(m_server.set_scenario(QJsonObject { { "commands",
        QJsonObject {
            { "7002", held }, { "7001", answer("fast") }, { "7000", answer("go") } } } }));
    RecordingReceiver slow;
    RecordingReceiver fast;
    RecordingReceiver release;
    QList<std::string> arrival;
    // Both receivers append to one list, which records the order of delivery; release is not
    // hooked.
    slow.on_recv = fast.on_recv = [&](const kodata::KoRespond &r) { arrival << r.errmsg(); };
    QVERIFY(m_client->send_request(7002, nullptr, &slow));
    QVERIFY(m_client->send_request(7001, nullptr, &fast));
    QVERIFY(fast.wait_for(1));
    // The slow answer is still held after the fast one has been delivered.
    QCOMPARE(slow.replies.size(), 0);
    QVERIFY(m_client->send_request(7000, nullptr, &release));
    // Waits until the network layer has finished all three replies, including the held one.
    QTRY_COMPARE(m_finished->size(), 3);

    QCOMPARE(arrival, QList<std::string>({ "fast", "slow" }));
    QCOMPARE(slow.replies.size(), 1);
    // Because of echo_cmd, each reply's cmd shows which request it answers.
    QCOMPARE(slow.replies.first().cmd(), kodata::CMD_ANCHOR_GET_MENU);
    QCOMPARE(fast.replies.size(), 1);
    QCOMPARE(fast.replies.first().cmd(), kodata::CMD_ANCHOR_MENU_UPDATE);
    QCOMPARE(release.replies.size(), 1);
}

void TestHttpRouting::serials_never_repeat()
{
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", answer("x") } }));
    RecordingReceiver receiver;
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i)
        QVERIFY(m_client->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(kCount));
    QSet<QString> serials;
    for (const QJsonObject &request : m_server.take_requests())
        serials.insert(StandInServer::header(request, "Serial-Num"));
    // Forty requests produce forty distinct Serial-Num values.
    QCOMPARE(serials.size(), kCount);
}

void TestHttpRouting::removed_receiver_gets_nothing()
{
    // The 100 ms delay keeps the answers back until the withdrawal has happened.
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", answer("x", 100) } }));
    RecordingReceiver removed;
    RecordingReceiver kept;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(m_client->send_request(7002, nullptr, &removed));
        QVERIFY(m_client->send_request(7002, nullptr, &kept));
    }
    QCOMPARE(m_client->pending_count(), 4);
    // Withdraws both requests filed for this receiver and leaves the other two alone.
    m_client->remove_request(&removed);
    QCOMPARE(m_client->pending_count(), 2);
    // The withdrawn requests still finish on the network; only their delivery is dropped.
    QTRY_COMPARE(m_finished->size(), 4);
    QCOMPARE(removed.replies.size(), 0);
    QCOMPARE(kept.replies.size(), 2);

    // The signal reaches the same slot.
    QVERIFY(m_client->send_request(7002, nullptr, &removed));
    // Emitting the client's own signal withdraws the request just as a direct call does.
    emit m_client->remove_http_receiver(&removed);
    QCOMPARE(m_client->pending_count(), 0);
    QTRY_COMPARE(m_finished->size(), 5);
    QCOMPARE(removed.replies.size(), 0);
}

void TestHttpRouting::receiver_destroyed_in_flight_is_not_called()
{
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", answer("late", 100) } }));
    // Held in a unique_ptr so that it can be destroyed while its request is in flight.
    auto gone = std::make_unique<RecordingReceiver>();
    RecordingReceiver stays;
    QVERIFY(m_client->send_request(7002, nullptr, gone.get()));
    QVERIFY(m_client->send_request(7002, nullptr, &stays));
    // Its destructor withdraws its request; the sanitizer build catches any later call.
    gone.reset();
    // The destructor withdrew only that receiver's request.
    QCOMPARE(m_client->pending_count(), 1);
    QTRY_COMPARE(m_finished->size(), 2);
    QCOMPARE(stays.replies.size(), 1);
}

void TestHttpRouting::null_receiver_is_taken_from_the_map()
{
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", answer("nobody") } }));
    QVERIFY(m_client->send_request(7002, nullptr, nullptr));
    // A request with no receiver is still filed until its reply finishes; cleanup then expects the
    // count to be back at zero.
    QCOMPARE(m_client->pending_count(), 1);
    QTRY_COMPARE(m_finished->size(), 1);
}

void TestHttpRouting::receiver_may_send_from_recv()
{
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", answer("again") } }));
    RecordingReceiver receiver;
    // The map's lock is free while recv runs, so a receiver can ask again at once.
    receiver.on_recv = [&](const kodata::KoRespond &) {
        // Only the first reply asks again, so exactly two replies arrive.
        if (receiver.replies.size() == 1)
            QVERIFY(m_client->send_request(7002, nullptr, &receiver));
    };
    QVERIFY(m_client->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(2));
    QCOMPARE(receiver.replies.size(), 2);
}

QTEST_GUILESS_MAIN(TestHttpRouting)
#include "tst_http_routing.moc"
