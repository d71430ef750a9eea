// The companion's client: where each command goes and how, and the server's cookies kept in
// tn.db across replies, failures, restarts and the client's two network managers.
#include "KoCookiesTable.h"
#include "KoDataBus.h"
#include "KoHttpClient.h"
#include "KoTonalClientPolicy.h"
#include "QKoHttpCookie.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"
#include "StorePeek.h"
#include "StoreTestSupport.h"
#include "TnLocalDb.h"
#include "kodata.pb.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The respond text of every ok step here; with echo_cmd set, the request's command is echoed into
// the answer as well.
const QString kOk = QStringLiteral("err: ERROR_OK");

QString http_date(const QDateTime &when)
{
    // The C locale keeps day and month names in English whatever the system locale, and the time
    // is converted to UTC first, so the result fits the Expires attribute.
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

// A step that answers ERROR_OK with the command echoed and sets the given cookies.
QJsonObject setting(const QStringList &cookies, const QJsonObject &extra = QJsonObject())
{
    // Each header is a [name, value] pair, so one reply can carry several Set-Cookie headers, one
    // for each cookie.
    QJsonArray headers;
    for (const QString &cookie : cookies)
        headers.append(QJsonArray { QStringLiteral("Set-Cookie"), cookie });
    QJsonObject step { { "respond", kOk }, { "echo_cmd", true }, { "headers", headers } };
    // Keys of extra are inserted last, so one of them replaces respond, echo_cmd or headers of the
    // same name; failures_write_no_cookies adds delay_ms this way.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        step.insert(it.key(), it.value());
    return step;
}

QJsonObject scenario(const QJsonObject &commands)
{
    // Commands missing from commands get the default ok answer; commands are keyed by their number
    // as text, such as "6102".
    return QJsonObject { { "default", QJsonObject { { "respond", kOk }, { "echo_cmd", true } } },
        { "commands", commands } };
}

// Which message routing attaches to its request: nothing, a KoMusicKeynote or a KoTonalUser.
enum class Payload { None, Keynote, User };

// The least a client must allow a cookie (name, value and attributes) in the cookie standard,
// and what browsers take at most.
constexpr int kCookieBytes = 4096;
// What the README promises whatever the server sends: a request's Cookie header within 200 KB
// (50 such cookies), tn.db within about 250 KB.
constexpr int kJarBytes = 50 * kCookieBytes;
// Decimal bytes: 250,000, compared with the size of tn.db on disk.
constexpr int kStoreBytes = 250 * 1000;

// A request's Cookie header as the client makes it from `cookies`.
QByteArray cookie_header(const QList<QNetworkCookie> &cookies)
{
    // NameAndValueOnly leaves out every attribute, so two cookies give "a=1; b=2", which lets a
    // header be measured without sending it.
    QByteArrayList pairs;
    for (const QNetworkCookie &cookie : cookies)
        pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    return pairs.join("; ");
}

} // namespace

// Registered so that Payload can be a column of QTest data.
Q_DECLARE_METATYPE(Payload)

class TestTonalClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void routing_data();
    void routing();
    void message_of_the_wrong_type_is_not_sent();
    void gzip_key_answer_counts_only_whole_data();
    void gzip_key_answer_counts_only_whole();
    void cookie_is_stored_and_sent_back();
    void expired_and_session_cookies();
    void values_survive_the_round_trip();
    void cookie_the_server_expires_loses_its_row();
    void failures_write_no_cookies();
    void unparsable_body_still_writes_cookies();
    void cookies_span_both_network_managers();
    void cookies_are_bounded_data();
    void cookies_are_bounded();
    void huge_stored_cookie_is_dropped();
    void parent_domains_share_the_bound();
    void full_jar_drops_the_least_recently_used();
    void expired_cookies_make_room();
    void oversized_store_keeps_the_session();
    void is_login_data();
    void is_login();
    void clear_cookies_empties_jar_and_table();
    void bus_withdraws_a_receiver();

private:
    // Sends one request and waits for its reply.
    kodata::KoRespond exchange(int command, const google::protobuf::Message *message = nullptr);
    // initTestCase points TnLocalDb at this file, so every cookie the client saves lands here.
    QString db_path() const { return m_dir.filePath(QStringLiteral("tn.db")); }
    QString rows(const QString &where = QString()) const
    {
        // The count comes back as text, such as "1"; where is appended after "from cookies ", so
        // it must begin with "where".
        return query_text(db_path(), QStringLiteral("select count(*) from cookies ") + where);
    }
    QNetworkCookieJar *jar() const { return m_policy->cookie_jar(); }
    // Cookies of the running jar for the server's address, as "name=value".
    QStringList jar_cookies() const;

    QTemporaryDir m_dir;
    StandInServer m_server;
    // Not an owner: use_policy moves the policy into KoHttpClient, and this pointer is kept only
    // to reach its jar.
    KoTonalClientPolicy *m_policy = nullptr;
    KoHttpClient *m_client = nullptr;
};

void TestTonalClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An empty command map, so every command gets the default ok answer.
    QVERIFY2(m_server.start(scenario({})), qPrintable(m_server.error()));
    // Set before the policy is handed to KoHttpClient below.
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    TnLocalDb::instance()->set_path(db_path().toStdString());
    QVERIFY(TnLocalDb::instance()->open());
    auto policy = std::make_unique<KoTonalClientPolicy>();
    m_policy = policy.get();
    QVERIFY(KoHttpClient::use_policy(std::move(policy)));
    m_client = KoHttpClient::instance();
    QVERIFY(m_policy->cookie_jar());
}

void TestTonalClient::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

// failures_write_no_cookies stops the server, so the next test starts it again; the scenario,
// cookies, timeout and recorded requests are then reset so that no test sees what an earlier one
// left.
void TestTonalClient::init()
{
    if (!m_server.is_running())
        QVERIFY(m_server.start());
    QVERIFY(m_server.set_scenario(scenario({})));
    m_client->clear_cookies();
    // failures_write_no_cookies lowers the timeout to 300 ms; this puts it back to 30 s.
    m_client->set_request_timeout(30000);
    // Drops the requests recorded so far, so each test reads only its own.
    m_server.take_requests();
}

// Any failure, a refused send or no reply in time, returns a default-constructed KoRespond, so the
// caller's comparison of err fails rather than the test crashing.
kodata::KoRespond TestTonalClient::exchange(int command, const google::protobuf::Message *message)
{
    RecordingReceiver receiver;
    if (!m_client->send_request(command, message, &receiver))
        return kodata::KoRespond();
    if (!receiver.wait_for(1))
        return kodata::KoRespond();
    // The receiver lives only for this call, so its one reply is returned by value.
    return receiver.replies.first();
}

QStringList TestTonalClient::jar_cookies() const
{
    QStringList cookies;
    for (const QNetworkCookie &cookie : jar()->cookiesForUrl(m_server.base_url()))
        cookies << QString::fromUtf8(cookie.name() + '=' + cookie.value());
    // Sorted so that comparisons do not depend on the order the jar returns.
    cookies.sort();
    return cookies;
}

void TestTonalClient::routing_data()
{
    // Commands 6000 to 6999 go to /api/v1/tonal and those outside, 5999 and 7000, to /api; every
    // one is a POST except 6001, which goes as a GET with no body although it is given a keynote,
    // so its field is empty.
    QTest::addColumn<int>("command");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("field"); // what the envelope carries besides cmd

    QTest::newRow("5999") << 5999 << Payload::None << "POST"
                          << "/api"
                          << "";
    QTest::newRow("6000") << 6000 << Payload::None << "POST"
                          << "/api/v1/tonal"
                          << "";
    QTest::newRow("6003 key search") << 6003 << Payload::Keynote << "POST"
                                     << "/api/v1/tonal"
                                     << "tonal";
    QTest::newRow("6008 notices") << 6008 << Payload::None << "POST"
                                  << "/api/v1/tonal"
                                  << "";
    QTest::newRow("6100 login") << 6100 << Payload::User << "POST"
                                << "/api/v1/tonal"
                                << "tn_user";
    QTest::newRow("6101 code") << 6101 << Payload::User << "POST"
                               << "/api/v1/tonal"
                               << "tn_user";
    QTest::newRow("6102 valid") << 6102 << Payload::None << "POST"
                                << "/api/v1/tonal"
                                << "";
    QTest::newRow("6999") << 6999 << Payload::None << "POST"
                          << "/api/v1/tonal"
                          << "";
    QTest::newRow("7000") << 7000 << Payload::None << "POST"
                          << "/api"
                          << "";
    QTest::newRow("6001 with a message") << 6001 << Payload::Keynote << "GET"
                                         << "/api/v1/tonal"
                                         << "";
}

void TestTonalClient::routing()
{
    QFETCH(int, command);
    QFETCH(Payload, payload);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, field);

    kodata::KoMusicKeynote keynote;
    keynote.set_music_name("歌");
    keynote.set_music_author("人");
    keynote.set_music_process("KuGou.exe");
    kodata::KoTonalUser user;
    user.set_user_phone("13800000000");
    user.set_user_valid_code("1234");
    const google::protobuf::Message *message = nullptr;
    if (payload == Payload::Keynote)
        message = &keynote;
    else if (payload == Payload::User)
        message = &user;
    // Every command gets the default ok answer here, so ERROR_OK means the answer arrived and was
    // parsed.
    QCOMPARE(exchange(command, message).err(), kodata::ERROR_OK);

    const QList<QJsonObject> requests = m_server.take_requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first();
    QCOMPARE(request.value("method").toString(), method);
    QCOMPARE(request.value("path").toString(), path);

    QStringList names;
    for (const QJsonValue &header : request.value("headers").toArray())
        names << header.toArray().at(0).toString();
    // Qt puts Host first; ours follow in the order set.
    names.removeAll(QStringLiteral("Host"));
    // Only the first six names after Host are compared, so further headers that Qt may add do not
    // affect the result, while the order of these six does.
    QCOMPARE(names.mid(0, 6),
        QStringList(
            { "User-Agent", "Accept", "Content-Type", "Connection", "Serial-Num", "Session-Id" }));
    QCOMPARE(StandInServer::header(request, "User-Agent"), QStringLiteral("KoTonalis/tonal/1.1.7"));
    // Only the serial number's length is checked: 38 characters.
    QCOMPARE(StandInServer::header(request, "Serial-Num").size(), 38);

    if (method == QLatin1String("GET")) {
        // A GET carries no body, so there is no envelope to parse.
        QCOMPARE(request.value("body_hex").toString(), QString());
        return;
    }
    kodata::KoRequest sent;
    // body_hex is the request body in hex as the server recorded it, parsed back into the
    // KoRequest the client built.
    QVERIFY(sent.ParseFromString(
        QByteArray::fromHex(request.value("body_hex").toString().toLatin1()).toStdString()));
    QCOMPARE(static_cast<int>(sent.cmd()), command);
    QCOMPARE(sent.has_tonal(), field == QLatin1String("tonal"));
    QCOMPARE(sent.has_tn_user(), field == QLatin1String("tn_user"));
    if (sent.has_tonal())
        QCOMPARE(sent.tonal().SerializeAsString(), keynote.SerializeAsString());
    if (sent.has_tn_user())
        QCOMPARE(sent.tn_user().SerializeAsString(), user.SerializeAsString());
    // Only cmd and the payload: nothing else of the envelope is set.
    kodata::KoRequest expected;
    expected.set_cmd(static_cast<kodata::MessageType>(command));
    if (sent.has_tonal())
        *expected.mutable_tonal() = keynote;
    if (sent.has_tn_user())
        *expected.mutable_tn_user() = user;
    // Comparing the whole serialised envelope against one built from cmd and the payload catches
    // any further field that was set.
    QCOMPARE(sent.SerializeAsString(), expected.SerializeAsString());
}

void TestTonalClient::message_of_the_wrong_type_is_not_sent()
{
    // The protobuf runtime would abort on copying a keynote into the user field.
    kodata::KoMusicKeynote keynote;
    RecordingReceiver receiver;
    // Only the warning that names command 6100 is matched.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("command 6100 ")));
    QVERIFY(!m_client->send_request(6100, &keynote, &receiver));
    kodata::KoTonalUser user;
    QVERIFY(!m_client->send_request(6003, &user, &receiver));
    // Neither refused request leaves anything waiting for a reply.
    QCOMPARE(m_client->pending_count(), 0);
}

void TestTonalClient::gzip_key_answer_counts_only_whole_data()
{
    QTest::addColumn<bool>("cut"); // broken off where what came inflates to cmd and err alone
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("tonals");
    // A whole answer gives ERROR_OK and its two keys; a cut one gives a client-side error and no
    // keys.
    QTest::newRow("whole") << false << int(kodata::ERROR_OK) << 2;
    // Read as an answer it would say "no key found" for a song the server knows.
    QTest::newRow("cut after cmd and err")
        << true << int(kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR) << 0;
}

// A key answer gzip-compressed by the server, broken off by a reset half way: a failure,
// never an answer without keys.
void TestTonalClient::gzip_key_answer_counts_only_whole()
{
    QFETCH(bool, cut);
    QFETCH(int, err);
    QFETCH(int, tonals);

    // A reply with cmd and err alone: its serialised size is the point where the server flushes
    // the gzip stream, so what arrives before a cut inflates to exactly those two fields.
    kodata::KoRespond first_fields;
    first_fields.set_cmd(kodata::CMD_TN_GET);
    first_fields.set_err(kodata::ERROR_OK);
    QJsonObject step { { "respond",
                           "cmd: CMD_TN_GET err: ERROR_OK tonal_resp { music_name: \"歌\" "
                           "tonals { music_keynote: \"C\" } tonals { music_keynote: \"D\" } }" },
        { "gzip", true }, { "gzip_flush_after", int(first_fields.ByteSizeLong()) } };
    // With cut_at_flush the connection is broken right after that flush.
    if (cut)
        step.insert("cut_at_flush", true);
    QVERIFY(m_server.set_scenario(scenario({ { "6003", step } })));
    kodata::KoMusicKeynote keynote;
    keynote.set_music_name("歌");
    const kodata::KoRespond reply = exchange(6003, &keynote);
    QCOMPARE(static_cast<int>(reply.err()), err);
    QCOMPARE(reply.tonal_resp().tonals_size(), tonals);
}

void TestTonalClient::cookie_is_stored_and_sent_back()
{
    // A week ahead, sent as the cookie's Expires.
    const QDateTime expires = QDateTime::currentDateTimeUtc().addDays(7);
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
        setting({ QStringLiteral("Session-Id=abc; Path=/; Expires=") + http_date(expires) }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);

    QCOMPARE(rows(), QStringLiteral("1"));
    QCOMPARE(query_text(db_path(), QStringLiteral("select cookie_val from cookies")),
        QStringLiteral("abc"));
    const QString stored
        = query_text(db_path(), QStringLiteral("select cookie_expires from cookies"));
    // The stored text is read as Qt::TextDate and compared in UTC ISO form to whole seconds, the
    // precision of the HTTP date it came from.
    QCOMPARE(QDateTime::fromString(stored, Qt::TextDate).toUTC().toString(Qt::ISODate),
        expires.toString(Qt::ISODate));

    // The next request carries it.
    m_server.take_requests();
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    QCOMPARE(StandInServer::header(m_server.take_requests().first(), "Cookie"),
        QStringLiteral("Session-Id=abc"));

    // A new jar over the same file (the next start) holds it as it was.
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    const QList<QNetworkCookie> cookies = restarted.cookiesForUrl(m_server.base_url());
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies[0].name(), QByteArray("Session-Id"));
    QCOMPARE(cookies[0].value(), QByteArray("abc"));
    // The cookie sets no Domain, so it takes the host it came from, the server's address.
    QCOMPARE(cookies[0].domain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(cookies[0].path(), QStringLiteral("/"));
    QCOMPARE(
        cookies[0].expirationDate().toUTC().toString(Qt::ISODate), expires.toString(Qt::ISODate));
    // A Session-Id with a future expiry and no login cookie counts as signed in, as the is_login
    // rows also show.
    QVERIFY(restarted.is_login());
}

void TestTonalClient::expired_and_session_cookies()
{
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
        setting({ QStringLiteral("session=1; Path=/"),
            QStringLiteral("old=1; Path=/; Expires=") + http_date(past) }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    // The session cookie is kept in the jar and in the table with an empty expiry, while the
    // cookie that had already expired is kept in neither.
    QCOMPARE(jar_cookies(), QStringList({ "session=1" }));
    QCOMPARE(rows(), QStringLiteral("1"));
    QCOMPARE(
        query_text(db_path(), QStringLiteral("select cookie_expires from cookies")), QString());

    // A stored row that expired meanwhile is not taken in by the next start.
    exec_sql(db_path(),
        QStringLiteral("insert into cookies(cookie_key,cookie_val,cookie_domain,cookie_path,"
                       "cookie_expires) values ('stale','1','127.0.0.1','/','%1')")
            .arg(QDateTime::currentDateTime().addSecs(-60).toString(Qt::TextDate)));
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    const QList<QNetworkCookie> cookies = restarted.cookiesForUrl(m_server.base_url());
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies[0].name(), QByteArray("session"));
    // The session cookie comes back with no expiration date at all.
    QVERIFY(!cookies[0].expirationDate().isValid());
}

void TestTonalClient::values_survive_the_round_trip()
{
    // Values that look like numbers (leading zeros, an exponent, 23 digits) must come back after a
    // restart character for character.
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
        setting({ QStringLiteral("zeros=000123; Path=/"), QStringLiteral("exp=1e5; Path=/"),
            QStringLiteral("token=12345678901234567890123; Path=/") }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    QStringList values;
    for (const QNetworkCookie &cookie : restarted.cookiesForUrl(m_server.base_url()))
        values << QString::fromUtf8(cookie.name() + '=' + cookie.value());
    values.sort();
    QCOMPARE(values, QStringList({ "exp=1e5", "token=12345678901234567890123", "zeros=000123" }));
}

void TestTonalClient::cookie_the_server_expires_loses_its_row()
{
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
                                                 setting({ QStringLiteral("Session-Id=s; Path=/"),
                                                     QStringLiteral("login=true; Path=/") }) },
        { "6100",
            setting({ QStringLiteral("login=; Path=/; Expires=")
                + http_date(QDateTime::currentDateTimeUtc().addDays(-1)) }) } })));
    // 6102 sets two cookies, two rows; 6100 then expires login, which must lose its row and leave
    // only Session-Id.
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    QCOMPARE(rows(), QStringLiteral("2"));
    QCOMPARE(exchange(6100).err(), kodata::ERROR_OK);
    QCOMPARE(rows(), QStringLiteral("1"));
    QCOMPARE(rows(QStringLiteral("where cast(cookie_key as text)='login'")), QStringLiteral("0"));
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    QCOMPARE(restarted.cookiesForUrl(m_server.base_url()).size(), 1);
}

void TestTonalClient::failures_write_no_cookies()
{
    // A row the jar does not hold: any save would delete it.
    exec_sql(db_path(),
        QStringLiteral("insert into cookies(cookie_key,cookie_val) values ('marker','1')"));

    // The client's own time limit, on a reply that would set a cookie.
    QVERIFY(m_server.set_scenario(scenario({ { "6003",
        setting({ QStringLiteral("late=1; Path=/") }, QJsonObject { { "delay_ms", 3000 } }) } })));
    // 300 ms against a 3000 ms delay, so the client's own time limit ends the request before the
    // reply with its cookie comes.
    m_client->set_request_timeout(300);
    kodata::KoRespond reply = exchange(6003);
    QCOMPARE(static_cast<int>(reply.err()), 9001);
    // A server that does not answer is not said to be under maintenance.
    QCOMPARE(
        QString::fromStdString(reply.errmsg()), QStringLiteral("连接服务器超时，请检查网络后重试"));
    QCOMPARE(rows(QStringLiteral("where cast(cookie_key as text)='marker'")), QStringLiteral("1"));
    // Restored before the next case, so that the closed port fails on connecting rather than on
    // time.
    m_client->set_request_timeout(30000);

    // A closed port.
    QVERIFY(m_server.stop());
    reply = exchange(6102);
    QCOMPARE(static_cast<int>(reply.err()), 9001);
    // No answer reached the client, so cmd keeps its default of 0, and the message differs from
    // the one for a timeout.
    QCOMPARE(static_cast<int>(reply.cmd()), 0);
    QCOMPARE(QString::fromStdString(reply.errmsg()), QStringLiteral("后台维护中，请稍后"));
    QCOMPARE(rows(QStringLiteral("where cast(cookie_key as text)='marker'")), QStringLiteral("1"));
    // Only the marker: the delayed cookie named late was never written.
    QCOMPARE(rows(), QStringLiteral("1"));
}

void TestTonalClient::unparsable_body_still_writes_cookies()
{
    // A body that is not protobuf and has no respond key, but still sets a cookie.
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
        QJsonObject { { "body", "<html><body>maintenance</body></html>" },
            { "headers",
                QJsonArray { QJsonArray { "Content-Type", "text/html" },
                    QJsonArray { "Set-Cookie", "Session-Id=html; Path=/" } } } } } })));
    const kodata::KoRespond reply = exchange(6102);
    // The answer counts as a failure, yet its Set-Cookie still reaches tn.db.
    QCOMPARE(static_cast<int>(reply.err()), 9001);
    QCOMPARE(query_text(db_path(),
                 QStringLiteral(
                     "select cookie_val from cookies where cast(cookie_key as text)='Session-Id'")),
        QStringLiteral("html"));
}

void TestTonalClient::cookies_span_both_network_managers()
{
    QVERIFY(
        m_server.set_scenario(scenario({ { "6102", setting({ QStringLiteral("early=1; Path=/") }) },
            { "6101", setting({ QStringLiteral("late=2; Path=/") }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    // Past the point where the client hands the traffic to its second manager.
    RecordingReceiver receiver;
    // 300 requests of 6008 on one receiver; the server answers each with the default ok and sets
    // no cookie.
    for (int i = 0; i < 300; ++i)
        QVERIFY(m_client->send_request(6008, nullptr, &receiver));
    // Waits for all 300 replies, for up to 60 s.
    QVERIFY(receiver.wait_for(300, 60000));
    m_server.take_requests();
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    // The cookie set through the first manager is still sent through the second.
    QCOMPARE(StandInServer::header(m_server.take_requests().first(), "Cookie"),
        QStringLiteral("early=1"));

    QCOMPARE(exchange(6101).err(), kodata::ERROR_OK);
    // late, set after the hand-over, is saved beside early.
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    QStringList names;
    for (const QNetworkCookie &cookie : restarted.cookiesForUrl(m_server.base_url()))
        names << QString::fromUtf8(cookie.name());
    names.sort();
    QCOMPARE(names, QStringList({ "early", "late" }));
}

void TestTonalClient::cookies_are_bounded_data()
{
    // Names are "c<reply>x<i>=" and values value_bytes of 'v'. A 1 MB or 200 KB value is over the
    // 4096-byte bound and dropped, as is a 4096-byte value once its name is counted, leaving
    // Session-Id alone; 80 small ones with Session-Id make 81 and are cut to 50; 49 with
    // Session-Id make exactly 50.
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("per_reply");
    QTest::addColumn<int>("value_bytes");
    QTest::addColumn<int>("rows_kept"); // Session-Id among them

    // What a hostile or broken server could send: the jar keeps the session and stays small.
    QTest::newRow("three replies with a 1 MB cookie each") << 3 << 1 << (1 << 20) << 1;
    QTest::newRow("50 cookies of 200 KB in each of 3 replies") << 3 << 50 << 200 * 1024 << 1;
    QTest::newRow("a cookie just over the bound") << 1 << 1 << 4096 << 1;
    // Small but many: the jar holds 50, the session among them though the reply's cookies came
    // after the last request used it; the rest are dropped.
    QTest::newRow("80 small cookies") << 1 << 80 << 100 << 50;
    // Within the bounds nothing changes.
    QTest::newRow("a 3 KB cookie") << 1 << 1 << 3000 << 2;
    QTest::newRow("49 small cookies") << 1 << 49 << 100 << 50;
}

void TestTonalClient::cookies_are_bounded()
{
    QFETCH(int, replies);
    QFETCH(int, per_reply);
    QFETCH(int, value_bytes);
    QFETCH(int, rows_kept);

    const QDateTime expires = QDateTime::currentDateTimeUtc().addDays(7);
    const QString session
        = QStringLiteral("Session-Id=kept; Path=/; Expires=") + http_date(expires);
    QVERIFY(m_server.set_scenario(scenario({ { "6102", setting({ session }) } })));
    // Session-Id is set first, so its row is the oldest.
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    for (int reply = 0; reply < replies; ++reply) {
        QStringList cookies;
        for (int i = 0; i < per_reply; ++i)
            cookies << QStringLiteral("c%1x%2=").arg(reply).arg(i)
                    + QString(value_bytes, QLatin1Char('v')) + QStringLiteral("; Path=/");
        QVERIFY(m_server.set_scenario(scenario({ { "6008", setting(cookies) } })));
        QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    }

    // The next request carries the session and no more than the bounds allow.
    m_server.take_requests();
    QVERIFY(m_server.set_scenario(scenario({})));
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    const QList<QJsonObject> requests = m_server.take_requests();
    QCOMPARE(requests.size(), 1);
    const QString sent = StandInServer::header(requests.first(), "Cookie");
    QVERIFY2(sent.split(QStringLiteral("; ")).contains(QStringLiteral("Session-Id=kept")),
        qPrintable(sent.left(200)));
    // Only each pair's own separator contains '=' (names and values here have none), so the count
    // of '=' is the number of cookies sent.
    QCOMPARE(sent.count(QLatin1Char('=')), rows_kept);
    // For example 2 cookies may take at most 8192 bytes.
    QVERIFY2(sent.size() <= rows_kept * kCookieBytes,
        qPrintable(QString::number(sent.size())));

    // And so does the store, as the program's own file shows it.
    const QStringList stored
        = peek_rows(db_path(), QStringLiteral("select cookie_key from cookies order by pk_id"));
    QCOMPARE(stored.size(), rows_kept);
    QCOMPARE(stored.first(), QStringLiteral("Session-Id"));
    // The longest stored value is within the per-cookie bound of 4096 bytes.
    QVERIFY(peek_text(db_path(), QStringLiteral("select max(length(cookie_val)) from cookies"))
                .toInt()
        <= kCookieBytes);
}

void TestTonalClient::huge_stored_cookie_is_dropped()
{
    // A store written before the bounds: a 1 MB cookie beside the session.
    const QString tomorrow = QDateTime::currentDateTime().addDays(1).toString(Qt::TextDate);
    // The 1 MB value is over the per-cookie bound, so loading drops it while the session row
    // stays.
    exec_sql(db_path(),
        QStringLiteral("insert into cookies(cookie_key,cookie_val,cookie_domain,cookie_path,"
                       "cookie_expires) values ('Session-Id','kept','127.0.0.1','/','%1'),"
                       "('huge','%2','127.0.0.1','/','%1')")
            .arg(tomorrow, QString(1 << 20, QLatin1Char('h'))));

    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    const QList<QNetworkCookie> cookies = restarted.cookiesForUrl(m_server.base_url());
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies.first().name(), QByteArray("Session-Id"));
    QVERIFY(restarted.is_login());
    // The next save leaves the store as small as the jar.
    restarted.save_cookies();
    QCOMPARE(peek_rows(db_path(), QStringLiteral("select cookie_key from cookies")),
        QStringList({ QStringLiteral("Session-Id") }));
}

void TestTonalClient::parent_domains_share_the_bound()
{
    // What earlier tests left in the file's free pages does not count.
    exec_sql(db_path(), QStringLiteral("vacuum"));
    const QString session = QStringLiteral("Session-Id=kept; Path=/; Expires=")
        + http_date(QDateTime::currentDateTimeUtc().addDays(7));
    QVERIFY(m_server.set_scenario(scenario({ { "6102", setting({ session }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    // 50 cookies of 3,950 bytes for the host and 50 for each domain above it, all of which Qt
    // takes for 127.0.0.1 (as it takes a real host's parent domains).
    const QStringList domains { QString(), QStringLiteral(".0.0.1"), QStringLiteral(".0.1"),
        QStringLiteral(".1") };
    // Taken in turns, so that those kept are of every domain.
    QStringList cookies;
    // 4 domains of 50 give 200 cookies of about 3,957 bytes each; each stays under the per-cookie
    // bound, so only the shared bound can drop them, and 50 of them (about 198 KB) fit within
    // kJarBytes, 204,800 bytes.
    for (int i = 0; i < 50; ++i) {
        for (int domain = 0; domain < domains.size(); ++domain)
            cookies << QStringLiteral("d%1c%2=").arg(domain).arg(i)
                    + QString(3950, QLatin1Char('v')) + QStringLiteral("; Path=/")
                    + (domains[domain].isEmpty() ? QString()
                                                 : QStringLiteral("; Domain=") + domains[domain]);
    }
    QVERIFY(m_server.set_scenario(scenario({ { "6008", setting(cookies) } })));
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);

    // The next request's Cookie header, taken where the client takes it: the stand-in refuses a
    // request head over 64 KiB, as many servers do, so it cannot be read there.
    const QByteArray sent = cookie_header(jar()->cookiesForUrl(m_server.base_url()));
    // Within 204,800 bytes, with the session still among them.
    QVERIFY2(sent.size() <= kJarBytes, qPrintable(QString::number(sent.size())));
    QVERIFY(QString::fromLatin1(sent)
                .split(QStringLiteral("; "))
                .contains(QStringLiteral("Session-Id=kept")));
    // The file on disk, free pages included, within 250,000 bytes.
    QVERIFY2(QFileInfo(db_path()).size() <= kStoreBytes,
        qPrintable(QString::number(QFileInfo(db_path()).size())));
    // And after a restart.
    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    const QByteArray resent = cookie_header(restarted.cookiesForUrl(m_server.base_url()));
    QVERIFY2(resent.size() <= kJarBytes, qPrintable(QString::number(resent.size())));
    QVERIFY(restarted.is_login());
}

// Session-Id and 48 used cookies from 6102, plus unsent from 6100, make 50; 6101 sends the 49 on
// path /, but not unsent, whose path /elsewhere no request uses, so unsent is the least recently
// used once fresh arrives.
void TestTonalClient::full_jar_drops_the_least_recently_used()
{
    QStringList cookies { QStringLiteral("Session-Id=kept; Path=/; Expires=")
        + http_date(QDateTime::currentDateTimeUtc().addDays(7)) };
    QStringList kept { QStringLiteral("Session-Id=kept") };
    for (int i = 0; i < 48; ++i) {
        cookies << QStringLiteral("used%1=1; Path=/").arg(i);
        kept << QStringLiteral("used%1=1").arg(i);
    }
    kept << QStringLiteral("fresh=1");
    kept.sort();
    // Set last, but for a path no request takes: the least recently used once the next
    // request has sent the others.
    QVERIFY(m_server.set_scenario(scenario({ { "6102", setting(cookies) },
        { "6100", setting({ QStringLiteral("unsent=1; Path=/elsewhere") }) },
        { "6008", setting({ QStringLiteral("fresh=1; Path=/") }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    QCOMPARE(exchange(6100).err(), kodata::ERROR_OK);
    QCOMPARE(exchange(6101).err(), kodata::ERROR_OK);
    // 6101 gets the default answer and sets nothing, so the jar is exactly full.
    QCOMPARE(rows(), QStringLiteral("50"));
    QUrl elsewhere = m_server.base_url();
    elsewhere.setPath(QStringLiteral("/elsewhere"));

    // What was used when survives a restart.
    {
        QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
        QVERIFY(restarted.setCookiesFromUrl(
            QNetworkCookie::parseCookies("fresh=1; Path=/"), m_server.base_url()));
        QStringList held;
        // Asked for /elsewhere, which unsent would match, so its absence shows that it was the
        // cookie dropped.
        for (const QNetworkCookie &cookie : restarted.cookiesForUrl(elsewhere))
            held << QString::fromUtf8(cookie.name() + '=' + cookie.value());
        held.sort();
        QCOMPARE(held, kept);
    }

    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    QCOMPARE(jar_cookies(), kept);
    QCOMPARE(rows(), QStringLiteral("50"));
    // The running client drops the same cookie when fresh comes from 6008, and its row goes with
    // it.
    QCOMPARE(rows(QStringLiteral("where cast(cookie_key as text)='unsent'")), QStringLiteral("0"));
    m_server.take_requests();
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    QVERIFY(StandInServer::header(m_server.take_requests().first(), "Cookie")
                .split(QStringLiteral("; "))
                .contains(QStringLiteral("fresh=1")));
}

void TestTonalClient::expired_cookies_make_room()
{
    // A jar that took 50 cookies for the server's host, each to last a second, a second ago:
    // Qt's jar still holds them, as a running client's does once they expire.
    struct Jar : QKoHttpCookie {
        using QKoHttpCookie::QKoHttpCookie;
        using QNetworkCookieJar::allCookies;
        using QNetworkCookieJar::setAllCookies;
    };
    KoCookiesTable no_store(nullptr);
    // setCookieJar makes the manager the jar's parent, so the manager deletes it; no_store is
    // declared before the manager and so outlives that deletion.
    auto *jar = new Jar(nullptr, &no_store);
    QList<QNetworkCookie> expired;
    for (int i = 0; i < 50; ++i) {
        QNetworkCookie cookie(QByteArray("old") + QByteArray::number(i), "1");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-1));
        expired << cookie;
    }
    // setAllCookies puts cookies in without checking expiry, so all 50 expired ones are held.
    jar->setAllCookies(expired);
    // The network layer the client uses, with that jar, talking to the stand-in.
    QNetworkAccessManager manager;
    manager.setCookieJar(jar);
    connect(&manager, &QNetworkAccessManager::sslErrors,
        [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
    // True only if the reply finished within hang_guard_ms and without an error.
    const auto get = [&manager, this] {
        QNetworkReply *reply = manager.get(QNetworkRequest(m_server.base_url()));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        const bool done = finished.wait(kotest::hang_guard_ms);
        const QNetworkReply::NetworkError error = reply->error();
        reply->deleteLater();
        return done && error == QNetworkReply::NoError;
    };
    // The first answer sets fresh=1 while the jar holds 50 expired cookies; the second checks that
    // only fresh is sent.
    QVERIFY(m_server.set_scenario(QJsonObject { { "default",
        QJsonObject { { "headers",
            QJsonArray { QJsonArray {
                QStringLiteral("Set-Cookie"), QStringLiteral("fresh=1; Path=/") } } } } } }));
    QVERIFY(get());
    QVERIFY(m_server.set_scenario(scenario({})));
    m_server.take_requests();
    QVERIFY(get());
    QCOMPARE(StandInServer::header(m_server.take_requests().first(), "Cookie"),
        QStringLiteral("fresh=1"));
    // The 50 expired cookies were removed to make room, leaving fresh alone.
    QCOMPARE(jar->allCookies().size(), 1);
}

void TestTonalClient::oversized_store_keeps_the_session()
{
    // A store written before the bound: 60 cookies for the server's host, the session in the
    // last row, where each renewal puts it.
    const QString tomorrow = QDateTime::currentDateTime().addDays(1).toString(Qt::TextDate);
    QStringList values;
    // 59 rows c0 to c58, then the session row as the 60th.
    for (int i = 0; i < 59; ++i)
        values << QStringLiteral("('c%1','1','127.0.0.1','/','%2')").arg(i).arg(tomorrow);
    values << QStringLiteral("('Session-Id','kept','127.0.0.1','/','%1')").arg(tomorrow);
    exec_sql(db_path(),
        QStringLiteral("insert into cookies(cookie_key,cookie_val,cookie_domain,cookie_path,"
                       "cookie_expires) values ")
            + values.join(QLatin1Char(',')));

    QKoHttpCookie restarted(nullptr, TnLocalDb::instance()->cookies_table());
    QList<QNetworkCookie> held = restarted.cookiesForUrl(m_server.base_url());
    // 60 rows are cut to 50, the limit the other tests show.
    QCOMPARE(held.size(), 50);
    QVERIFY(restarted.is_login());
    restarted.save_cookies();
    QCOMPARE(rows(), QStringLiteral("50"));
    // 60 - 50 = 10 rows drop, c0 to c9; the check takes the first and the last of them.
    QCOMPARE(
        rows(QStringLiteral(
            "where cast(cookie_key as text)='Session-Id' and cast(cookie_val as text)='kept'")),
        QStringLiteral("1"));
    // The first rows went: the least recently used.
    QCOMPARE(
        rows(QStringLiteral("where cast(cookie_key as text) in ('c0','c9')")), QStringLiteral("0"));

    // The server's renewal of the session is taken too.
    const QUrl url = m_server.base_url();
    // The renewal replaces the value of the existing Session-Id cookie instead of adding a 51st
    // cookie.
    QVERIFY(restarted.setCookiesFromUrl(
        QNetworkCookie::parseCookies("Session-Id=renewed; Path=/; Expires="
            + http_date(QDateTime::currentDateTimeUtc().addDays(7)).toLatin1()),
        url));
    restarted.save_cookies();
    QCOMPARE(
        rows(QStringLiteral(
            "where cast(cookie_key as text)='Session-Id' and cast(cookie_val as text)='renewed'")),
        QStringLiteral("1"));
    QVERIFY(restarted.is_login());
}

void TestTonalClient::is_login_data()
{
    QTest::addColumn<QList<QNetworkCookie>>("cookies");
    QTest::addColumn<bool>("signed_in");

    const auto cookie = [](const char *name, const char *value, const QDateTime &expires) {
        QNetworkCookie made(name, value);
        made.setDomain(QStringLiteral("127.0.0.1"));
        made.setPath(QStringLiteral("/"));
        made.setExpirationDate(expires);
        return made;
    };
    const QDateTime later = QDateTime::currentDateTime().addDays(1);
    const QDateTime gone = QDateTime::currentDateTime().addSecs(-60);

    // Signed in needs a Session-Id that has an expiry date still in the future; login=false rules
    // it out, while a missing login cookie does not.
    QTest::newRow("no cookies") << QList<QNetworkCookie>() << false;
    QTest::newRow("Session-Id expired a minute ago")
        << QList<QNetworkCookie> { cookie("Session-Id", "s", gone) } << false;
    QTest::newRow("valid, login false") << QList<QNetworkCookie> { cookie("Session-Id", "s", later),
        cookie("login", "false", later) }
                                        << false;
    QTest::newRow("valid, login true") << QList<QNetworkCookie> { cookie("Session-Id", "s", later),
        cookie("login", "true", later) }
                                       << true;
    QTest::newRow("valid, no login cookie")
        << QList<QNetworkCookie> { cookie("Session-Id", "s", later) } << true;
    QTest::newRow("Session-Id without expiry")
        << QList<QNetworkCookie> { cookie("Session-Id", "s", QDateTime()) } << false;
}

void TestTonalClient::is_login()
{
    QFETCH(QList<QNetworkCookie>, cookies);
    QFETCH(bool, signed_in);
    // Set as they are: the standard insertion would drop the expired one, which a running
    // jar still holds when it expires after it came.
    struct Jar : QKoHttpCookie {
        using QKoHttpCookie::QKoHttpCookie;
        using QNetworkCookieJar::setAllCookies;
    };
    KoCookiesTable no_store(nullptr);
    Jar jar(nullptr, &no_store);
    // setAllCookies takes the list as it is, expired cookies included.
    jar.setAllCookies(cookies);
    QCOMPARE(jar.is_login(), signed_in);
}

void TestTonalClient::clear_cookies_empties_jar_and_table()
{
    QVERIFY(m_server.set_scenario(scenario({ { "6102",
        setting({ QStringLiteral("Session-Id=s; Path=/; Expires=")
                + http_date(QDateTime::currentDateTimeUtc().addDays(1)),
            QStringLiteral("other=1; Path=/") }) } })));
    QCOMPARE(exchange(6102).err(), kodata::ERROR_OK);
    QVERIFY(m_client->is_login());
    QCOMPARE(rows(), QStringLiteral("2"));
    // Empties the running jar and the table both, and is_login turns false with them.
    m_client->clear_cookies();
    QVERIFY(!m_client->is_login());
    QVERIFY(jar_cookies().isEmpty());
    QCOMPARE(rows(), QStringLiteral("0"));
    // The next answer writes nothing back.
    QCOMPARE(exchange(6008).err(), kodata::ERROR_OK);
    QCOMPARE(rows(), QStringLiteral("0"));
}

void TestTonalClient::bus_withdraws_a_receiver()
{
    QVERIFY(m_server.set_scenario(
        scenario({ { "6003", QJsonObject { { "respond", kOk }, { "delay_ms", 300 } } } })));
    QList<std::shared_ptr<QSignalSpy>> finished;
    // One spy for each of the client's network managers, since a reply may finish on either.
    for (QNetworkAccessManager *manager : m_client->findChildren<QNetworkAccessManager *>())
        finished << std::make_shared<QSignalSpy>(manager, &QNetworkAccessManager::finished);
    const auto replies = [&finished] {
        int count = 0;
        for (const auto &spy : finished)
            count += spy->count();
        return count;
    };
    RecordingReceiver receiver;
    RecordingReceiver other;
    QVERIFY(m_client->send_request(6003, nullptr, &receiver));
    QVERIFY(m_client->send_request(6008, nullptr, &other));
    emit KoDataBus::instance()->remove_http_receiver(&receiver);
    // Right after withdrawal only the request for other is still counted as pending.
    QCOMPARE(m_client->pending_count(), 1);
    // Both requests still finish on the network, as the two finished signals show, but only other
    // gets a reply; the withdrawn receiver gets none.
    QTRY_COMPARE_WITH_TIMEOUT(replies(), 2, 10000);
    QCOMPARE(other.replies.size(), 1);
    QVERIFY(receiver.replies.isEmpty());
}

QTEST_GUILESS_MAIN(TestTonalClient)
#include "tst_tonal_client.moc"
