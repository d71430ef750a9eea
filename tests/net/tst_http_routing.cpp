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

QJsonObject answer(const char *text, int delay_ms = 0)
{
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
    KoHttpClient *client_ = nullptr;
    QNetworkAccessManager *manager_ = nullptr;
    std::unique_ptr<QSignalSpy> finished_;
    StandInServer server_;
};

void TestHttpRouting::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    qputenv("KO_API_BASE_URL", server_.base_url().toEncoded());
    client_ = KoHttpClient::instance();
    manager_ = client_->findChild<QNetworkAccessManager *>();
    QVERIFY(manager_);
}

void TestHttpRouting::cleanupTestCase()
{
    QVERIFY2(server_.stop(), qPrintable(server_.error()));
}

void TestHttpRouting::init()
{
    server_.take_requests();
    finished_ = std::make_unique<QSignalSpy>(manager_, &QNetworkAccessManager::finished);
}

void TestHttpRouting::cleanup()
{
    // Nothing stays behind: no filed request, no reply object.
    QCOMPARE(client_->pending_count(), 0);
    QTRY_VERIFY(manager_->findChildren<QNetworkReply *>().isEmpty());
}

void TestHttpRouting::replies_in_opposite_order_reach_their_receivers()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "commands",
        QJsonObject { { "7002", answer("slow", 300) }, { "7001", answer("fast") } } } }));
    RecordingReceiver slow;
    RecordingReceiver fast;
    QList<std::string> arrival;
    slow.on_recv = fast.on_recv = [&](const kodata::KoRespond &r) { arrival << r.errmsg(); };
    QVERIFY(client_->send_request(7002, nullptr, &slow));
    QVERIFY(client_->send_request(7001, nullptr, &fast));
    QTRY_COMPARE(finished_->size(), 2);

    QCOMPARE(arrival, QList<std::string>({ "fast", "slow" }));
    QCOMPARE(slow.replies.size(), 1);
    QCOMPARE(slow.replies.first().cmd(), kodata::CMD_ANCHOR_GET_MENU);
    QCOMPARE(fast.replies.size(), 1);
    QCOMPARE(fast.replies.first().cmd(), kodata::CMD_ANCHOR_MENU_UPDATE);
}

void TestHttpRouting::serials_never_repeat()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "default", answer("x") } }));
    RecordingReceiver receiver;
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i)
        QVERIFY(client_->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(kCount));
    QSet<QString> serials;
    for (const QJsonObject &request : server_.take_requests())
        serials.insert(StandInServer::header(request, "Serial-Num"));
    QCOMPARE(serials.size(), kCount);
}

void TestHttpRouting::removed_receiver_gets_nothing()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "default", answer("x", 100) } }));
    RecordingReceiver removed;
    RecordingReceiver kept;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(client_->send_request(7002, nullptr, &removed));
        QVERIFY(client_->send_request(7002, nullptr, &kept));
    }
    QCOMPARE(client_->pending_count(), 4);
    client_->remove_request(&removed);
    QCOMPARE(client_->pending_count(), 2);
    QTRY_COMPARE(finished_->size(), 4);
    QCOMPARE(removed.replies.size(), 0);
    QCOMPARE(kept.replies.size(), 2);

    // The signal reaches the same slot.
    QVERIFY(client_->send_request(7002, nullptr, &removed));
    emit client_->remove_http_receiver(&removed);
    QCOMPARE(client_->pending_count(), 0);
    QTRY_COMPARE(finished_->size(), 5);
    QCOMPARE(removed.replies.size(), 0);
}

void TestHttpRouting::receiver_destroyed_in_flight_is_not_called()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "default", answer("late", 100) } }));
    auto gone = std::make_unique<RecordingReceiver>();
    RecordingReceiver stays;
    QVERIFY(client_->send_request(7002, nullptr, gone.get()));
    QVERIFY(client_->send_request(7002, nullptr, &stays));
    // Its destructor withdraws its request; the sanitizer build catches any later call.
    gone.reset();
    QCOMPARE(client_->pending_count(), 1);
    QTRY_COMPARE(finished_->size(), 2);
    QCOMPARE(stays.replies.size(), 1);
}

void TestHttpRouting::null_receiver_is_taken_from_the_map()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "default", answer("nobody") } }));
    QVERIFY(client_->send_request(7002, nullptr, nullptr));
    QCOMPARE(client_->pending_count(), 1);
    QTRY_COMPARE(finished_->size(), 1);
}

void TestHttpRouting::receiver_may_send_from_recv()
{
    QVERIFY(server_.set_scenario(QJsonObject { { "default", answer("again") } }));
    RecordingReceiver receiver;
    // The map's lock is free while recv runs, so a receiver can ask again at once.
    receiver.on_recv = [&](const kodata::KoRespond &) {
        if (receiver.replies.size() == 1)
            QVERIFY(client_->send_request(7002, nullptr, &receiver));
    };
    QVERIFY(client_->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(2));
    QCOMPARE(receiver.replies.size(), 2);
}

QTEST_GUILESS_MAIN(TestHttpRouting)
#include "tst_http_routing.moc"
