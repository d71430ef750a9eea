// The login window in one process: its result table, the form checks that keep bad input
// from the server, the code button's countdown, and one main window at most. The real client
// talks to the stand-in server.
#include "KoHttpClient.h"
#include "QTnUserLoginWidget.h"
#include "StandInServer.h"
#include "TnAppSetup.h"
#include "TnSearchWidget.h"
#include "TonalisTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Drives the login window in one process against a local HTTP server whose answer to each command
// is set by a scenario object. The checks cover how a reply (a command plus a result code) chooses
// between opening the main window and showing the login window again, that malformed phone or code
// input sends no request, the code button's 120-step countdown, the pixels under the transparent
// buttons, and that at most one main window opens. reply builds answers that tests hand straight
// to recv, while wait_for_command and logged drain the server's request list into m_log. init
// resets the scenario and the request list before each test, and cleanup requires that no
// TnSearchWidget is left once the login window is destroyed.
kodata::KoRespond reply(int command, int result, const QString &text = QString())
{
    kodata::KoRespond made;
    // The ints are cast to the enum types unchecked, so rows can pass 0 or 9001, which the tables
    // name "empty reply" and "client's network reply".
    made.set_cmd(static_cast<kodata::MessageType>(command));
    made.set_err(static_cast<kodata::MessageError>(result));
    // The default empty text leaves errmsg empty; result_table passes markup here to check that it
    // is shown literally.
    made.set_errmsg(text.toStdString());
    return made;
}

// Used by cleanup to require zero main windows and by the tests to require exactly one.
int main_windows()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<TnSearchWidget *>(widget) ? 1 : 0;
    return count;
}

} // namespace

// One object serves every slot, so the server, the client opened in initTestCase and m_log carry
// over from test to test; init and cleanup reset what must not.
class TestTonalLogin : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before all tests and cleanupTestCase once after them, and runs
    // init and cleanup around each test and each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void form();
    // Each _data slot supplies the rows for the test of the same name, and that test then runs
    // once per row.
    void start_up_answer_decides_data();
    void start_up_answer_decides();
    void result_table_data();
    void result_table();
    void ill_formed_input_sends_nothing_data();
    void ill_formed_input_sends_nothing();
    void well_formed_login_is_sent();
    void code_button_counts_down();
    void transparent_buttons_show_the_window_data();
    void transparent_buttons_show_the_window();
    void two_good_logins_open_one_main_window();
    void signed_in_login_window_stays_hidden_data();
    void signed_in_login_window_stays_hidden();

private:
    // A login window whose start-up question is withdrawn, so only the test's replies count.
    void open_quiet();
    // Waits until a request of the command reaches the server and returns it; the requests
    // seen on the way are kept in m_log.
    QJsonObject wait_for_command(int command);
    // The requests of a command among those logged so far.
    QList<QJsonObject> logged(int command);
    // These helpers find children by object name, so they depend on the names set in the widget's
    // form.
    QString error_text() const { return m_login->findChild<QLabel *>("error_label")->text(); }
    QLineEdit *editor(const char *name) const { return m_login->findChild<QLineEdit *>(name); }
    QPushButton *button(const char *name) const { return m_login->findChild<QPushButton *>(name); }

    // Its path is handed to open_tonal_client as the client's directory; it must stay valid for
    // the whole run.
    QTemporaryDir m_dir;
    // Started in initTestCase; the closed-port row stops it, which is why init starts it again
    // when needed.
    StandInServer m_server;
    // Made fresh in init for each test and reset at the very end of cleanup, after the login
    // window is gone.
    std::unique_ptr<ScopedDesktop> m_desktop;
    // Reset first in cleanup, so any main window it opened can be counted after it is destroyed.
    std::unique_ptr<QTnUserLoginWidget> m_login;
    // Requests drained from the server but not yet consumed; wait_for_command removes the one it
    // returns, and logged removes none.
    QList<QJsonObject> m_log;
};

// Polls for up to 10 s. If no request arrives, found stays empty and callers catch that with
// isEmpty, since the qWaitFor result is discarded.
QJsonObject TestTonalLogin::wait_for_command(int command)
{
    QJsonObject found;
    (void)QTest::qWaitFor(
        [&] {
            // Requests are appended rather than replacing m_log, so requests for other commands
            // stay there for later logged calls.
            m_log += m_server.take_requests();
            for (const QJsonObject &request : qAsConst(m_log)) {
                if (request.value("cmd").toInt() == command) {
                    found = request;
                    return true;
                }
            }
            return false;
        },
        10000);
    // Only the returned request is dropped, so a second wait for the same command needs a newer
    // request.
    m_log.removeOne(found);
    return found;
}

QList<QJsonObject> TestTonalLogin::logged(int command)
{
    // Drains once without waiting, so only requests that have already arrived count; callers first
    // wait for a later request.
    m_log += m_server.take_requests();
    QList<QJsonObject> found;
    for (const QJsonObject &request : qAsConst(m_log)) {
        if (request.value("cmd").toInt() == command)
            found << request;
    }
    return found;
}

void TestTonalLogin::initTestCase()
{
    // The temporary directory must exist before the client is opened on it.
    QVERIFY(m_dir.isValid());
    tn_setup_application(*qApp);
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    // The client is opened once for all tests. After this, tests change the server's behaviour
    // only through set_scenario or by stopping it.
    QVERIFY(open_tonal_client(m_dir.path(), m_server.base_url()));
}

void TestTonalLogin::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

void TestTonalLogin::init()
{
    // A previous row may have stopped the server to simulate a closed port.
    if (!m_server.is_running())
        QVERIFY(m_server.start());
    m_desktop = std::make_unique<ScopedDesktop>();
    // An empty scenario drops the per-command answers set by the previous test.
    QVERIFY(m_server.set_scenario(QJsonObject()));
    // Requests from earlier windows are discarded, so wait_for_command sees only those made in
    // this test.
    m_server.take_requests();
    m_log.clear();
}

void TestTonalLogin::cleanup()
{
    m_login.reset();
    // The login window has just been destroyed, so any main window it opened must have gone with
    // it for this count to be zero.
    QCOMPARE(main_windows(), 0);
    m_desktop.reset();
}

void TestTonalLogin::open_quiet()
{
    m_login = std::make_unique<QTnUserLoginWidget>();
    KoHttpClient::instance()->remove_request(m_login.get());
    // The withdrawn request still reaches the server. Waiting for it removes it from m_log, so
    // later logged checks start without it, and fails the test if the window sent none.
    QVERIFY(!wait_for_command(6102).isEmpty());
}

void TestTonalLogin::form()
{
    open_quiet();
    QCOMPARE(m_login->size(), QSize(311, 498));
    QCOMPARE(m_login->windowTitle(), QStringLiteral("柯朵坊调门精灵"));
    QVERIFY(!m_login->windowIcon().isNull());
    QCOMPARE(m_login->findChild<QLabel *>("icon_label")->text(), QStringLiteral("柯朵坊调门精灵"));
    QCOMPARE(button("icon_btn")->size(), QSize(48, 48));
    QCOMPARE(editor("phone_input_editor")->size(), QSize(212, 48));
    // This is the editor's actual text, not a placeholder; the "initial texts" row checks that
    // leaving it unchanged counts as a bad phone number.
    QCOMPARE(editor("phone_input_editor")->text(), QStringLiteral("请输入手机号码"));
    QCOMPARE(editor("valid_code_input_editor")->text(), QStringLiteral("输入验证码"));
    QCOMPARE(button("valid_code_btn")->text(), QStringLiteral("验证码"));
    QCOMPARE(button("valid_code_btn")->width(), 40);
    // The "counting" row later checks that the button is checked while its countdown runs.
    QVERIFY(button("valid_code_btn")->isCheckable());
    QCOMPARE(button("login_btn")->text(), QStringLiteral("登 录"));
    QCOMPARE(button("login_btn")->size(), QSize(194, 44));
    // A quiet window is never shown, because the start-up answer it would act on has been
    // withdrawn.
    QVERIFY(!m_login->isVisible());

    // Before a sign-in, the close button ends the program like closing its last window.
    m_login->show();
    // The click is queued with a zero delay so that it runs inside the event loop started by exec.
    QTimer::singleShot(0, button("close_btn"), &QPushButton::click);
    QTimer watchdog;
    // If closing does not end the loop, the watchdog exits with 1 after 10 s, so the comparison
    // fails instead of hanging.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!m_login->isVisible());
}

void TestTonalLogin::start_up_answer_decides_data()
{
    QTest::addColumn<QJsonObject>("answer"); // empty: the port is closed
    QTest::addColumn<bool>("signed_in");
    QTest::addColumn<QString>("error");

    const QString failure = QStringLiteral("后台维护中，请稍后");
    QTest::newRow("yes") << QJsonObject { { "respond", "err: ERROR_OK cmd: 6102" } } << true << "";
    QTest::newRow("no") << QJsonObject { { "respond", "err: ERROR_UNKNOW cmd: 6102" } } << false
                        << "";
    // A failure that brings no text is told with the client's own.
    QTest::newRow("empty body") << QJsonObject { { "body", "" } } << false << failure;
    QTest::newRow("status 500, empty body")
        << QJsonObject { { "status", 500 }, { "body", "" } } << false << failure;
    QTest::newRow("HTML body") << QJsonObject { { "body", "<html>maintenance</html>" } } << false
                               << failure;
    QTest::newRow("closed port") << QJsonObject() << false << failure;
    // Although err reads ERROR_OK, the cut-short answer must be treated as a failure and shown
    // with the client's own text.
    QTest::newRow("yes cut off after err") << QJsonObject {
        { "respond", "cmd: 6102 err: ERROR_OK errMsg: \"fine\"" }, { "cut_after", 5 }
    } << false << failure;
    // The test lowers the request timeout to 300 ms for this row, so the 20 s delay ends in the
    // timeout text.
    QTest::newRow("no answer in time")
        << QJsonObject { { "respond", "err: ERROR_OK cmd: 6102" }, { "delay_ms", 20000 } } << false
        << QStringLiteral("连接服务器超时，请检查网络后重试");
    // A good answer that names another command, or none, is no yes: the window shows.
    QTest::newRow("good answer without cmd")
        << QJsonObject { { "respond", "err: ERROR_OK" } } << false << "";
    QTest::newRow("good answer naming another cmd")
        << QJsonObject { { "respond", "err: ERROR_OK cmd: 6003" } } << false << "";
    QTest::newRow("good answer naming the code request")
        << QJsonObject { { "respond", "err: ERROR_OK cmd: 6101" } } << false << "";
}

void TestTonalLogin::start_up_answer_decides()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, signed_in);
    QFETCH(QString, error);
    // An empty answer means the closed-port row: the server is stopped, and init restarts it for
    // the next row.
    if (answer.isEmpty())
        QVERIFY(m_server.stop());
    else
        QVERIFY(m_server.set_scenario(
            QJsonObject { { "commands", QJsonObject { { "6102", answer } } } }));
    // Only rows with a delay get the short timeout; it is put back to 30 s at the end of the test.
    if (answer.value("delay_ms").toInt() > 0)
        KoHttpClient::instance()->set_request_timeout(300);
    m_login = std::make_unique<QTnUserLoginWidget>();
    if (signed_in) {
        QTRY_VERIFY(m_login->main_window());
        QVERIFY(m_login->main_window()->isVisible());
        QVERIFY(!m_login->isVisible());
    } else {
        // The longer 15 s limit leaves room for the timeout and closed-port rows to fail before
        // the window shows.
        QTRY_VERIFY_WITH_TIMEOUT(m_login->isVisible(), 15000);
        QVERIFY(!m_login->main_window());
        // An empty expected error means plain yes/no answers leave the label blank.
        QCOMPARE(error_text(), error);
    }
    KoHttpClient::instance()->set_request_timeout(30000);
}

void TestTonalLogin::result_table_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("main_window");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("error");

    // error_label holds "earlier" before each reply.
    QTest::newRow("6102 yes") << 6102 << 1 << true << false << "earlier";
    QTest::newRow("6102 no") << 6102 << 0 << false << true << "earlier";
    QTest::newRow("6102 refused") << 6102 << 2 << false << true << "earlier";
    QTest::newRow("6100 yes") << 6100 << 1 << true << false << "earlier";
    QTest::newRow("6100 refused") << 6100 << 2 << false << true << "<i>text</i>";
    QTest::newRow("6101 refused") << 6101 << 2 << false << true << "<i>text</i>";
    QTest::newRow("client's network reply") << 0 << 9001 << false << true << "<i>text</i>";
    QTest::newRow("empty reply") << 0 << 0 << false << true << "<i>text</i>";
    // An accepted code request neither opens the main window nor shows the quiet window, and it
    // keeps the label as it was.
    QTest::newRow("6101 yes") << 6101 << 1 << false << false << "earlier";
}

void TestTonalLogin::result_table()
{
    QFETCH(int, command);
    QFETCH(int, result);
    QFETCH(bool, main_window);
    QFETCH(bool, shown);
    QFETCH(QString, error);

    open_quiet();
    m_login->findChild<QLabel *>("error_label")->setText(QStringLiteral("earlier"));
    const kodata::KoRespond answer = reply(command, result, QStringLiteral("<i>text</i>"));
    // recv is called directly and synchronously, so the checks that follow need no waiting.
    m_login->recv(&answer);
    QCOMPARE(m_login->main_window() != nullptr, main_window);
    // Counted over all top-level widgets, so a second main window opened outside main_window()
    // would also fail here.
    QCOMPARE(main_windows(), main_window ? 1 : 0);
    if (main_window)
        QVERIFY(m_login->main_window()->isVisible());
    QCOMPARE(m_login->isVisible(), shown);
    QCOMPARE(error_text(), error);
    // Plain text format makes the reply's "<i>text</i>" appear literally instead of as italics.
    QCOMPARE(m_login->findChild<QLabel *>("error_label")->textFormat(), Qt::PlainText);
}

void TestTonalLogin::ill_formed_input_sends_nothing_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("login_error");
    QTest::addColumn<QString>("code_error"); // of the code button

    const QString bad_phone = QStringLiteral("输入手机号有误");
    const QString bad_code = QStringLiteral("输入验证码有误");
    // The phone must be eleven digits without blanks and must not have 2 as its second digit; the
    // code must be exactly four digits.
    QTest::newRow("initial texts") << "请输入手机号码"
                                   << "输入验证码" << bad_phone << bad_phone;
    QTest::newRow("second digit 2") << "12800000000"
                                    << "1234" << bad_phone << bad_phone;
    QTest::newRow("ten digits") << "1380000000"
                                << "1234" << bad_phone << bad_phone;
    QTest::newRow("twelve digits") << "138000000000"
                                   << "1234" << bad_phone << bad_phone;
    QTest::newRow("blank before") << " 13800000000"
                                  << "1234" << bad_phone << bad_phone;
    QTest::newRow("blank after") << "13800000000 "
                                 << "1234" << bad_phone << bad_phone;
    QTest::newRow("bad phone and code") << "2"
                                        << "1" << bad_phone << bad_phone;
    // An empty code_error means the code button is not pressed, because with a good phone it would
    // send a real 6101 request.
    QTest::newRow("three-digit code") << "13800000000"
                                      << "123" << bad_code << "";
    QTest::newRow("five-digit code") << "19912345678"
                                     << "12345" << bad_code << "";
    QTest::newRow("code with a blank") << "15912345678"
                                       << "1234 " << bad_code << "";
}

void TestTonalLogin::ill_formed_input_sends_nothing()
{
    QFETCH(QString, phone);
    QFETCH(QString, code);
    QFETCH(QString, login_error);
    QFETCH(QString, code_error);

    open_quiet();
    editor("phone_input_editor")->setText(phone);
    editor("valid_code_input_editor")->setText(code);
    QTest::mouseClick(button("login_btn"), Qt::LeftButton);
    QCOMPARE(error_text(), login_error);
    if (!code_error.isEmpty()) {
        QTest::mouseClick(button("valid_code_btn"), Qt::LeftButton);
        QCOMPARE(error_text(), code_error);
        // After a rejected phone, the code button keeps its label and stays enabled, so no
        // countdown has begun.
        QCOMPARE(button("valid_code_btn")->text(), QStringLiteral("验证码"));
        QVERIFY(button("valid_code_btn")->isEnabled());
    }
    // Anything sent before would have reached the server by the time a later request does.
    const auto marker = std::make_unique<QTnUserLoginWidget>();
    // The new window's 6102 request comes after any 6100 or 6101 the click might have sent, so
    // both must already be in the log.
    QVERIFY(!wait_for_command(6102).isEmpty());
    QVERIFY(logged(6100).isEmpty());
    QVERIFY(logged(6101).isEmpty());
}

void TestTonalLogin::well_formed_login_is_sent()
{
    open_quiet();
    editor("phone_input_editor")->setText(QStringLiteral("13912345678"));
    editor("valid_code_input_editor")->setText(QStringLiteral("0042"));
    // Pre-filling the label shows whether a well-formed click clears an earlier error.
    m_login->findChild<QLabel *>("error_label")->setText(QStringLiteral("earlier"));
    QTest::mouseClick(button("login_btn"), Qt::LeftButton);
    // The label is cleared synchronously by the click, before any reply arrives.
    QCOMPARE(error_text(), QString());
    const QJsonObject request = wait_for_command(6100);
    QVERIFY(!request.isEmpty());
    kodata::KoRequest sent;
    // The server records each request body as hex, which is decoded and parsed as a KoRequest
    // here.
    sent.ParseFromString(
        QByteArray::fromHex(request.value("body_hex").toString().toLatin1()).toStdString());
    QCOMPARE(sent.tn_user().user_phone(), std::string("13912345678"));
    // The code is sent as a string, so leading zeros survive: "0042" and not 42.
    QCOMPARE(sent.tn_user().user_valid_code(), std::string("0042"));
    // Sending does not disable the login button.
    QVERIFY(button("login_btn")->isEnabled());
}

void TestTonalLogin::code_button_counts_down()
{
    // The server refuses the code: the countdown runs on all the same.
    QVERIFY(m_server.set_scenario(QJsonObject { { "commands",
        QJsonObject { { "6101",
            QJsonObject {
                { "respond", "err: ERROR_UNKNOW cmd: 6101 errMsg: \"slow down\"" } } } } } }));
    open_quiet();
    QPushButton *code = button("valid_code_btn");
    editor("phone_input_editor")->setText(QStringLiteral("17012345678"));
    QTest::mouseClick(code, Qt::LeftButton);
    // The countdown starts at 120 on the click itself, before the server answers.
    QCOMPARE(code->text(), QStringLiteral("120"));
    QVERIFY(!code->isEnabled());
    const QJsonObject request = wait_for_command(6101);
    QVERIFY(!request.isEmpty());
    kodata::KoRequest sent;
    sent.ParseFromString(
        QByteArray::fromHex(request.value("body_hex").toString().toLatin1()).toStdString());
    QCOMPARE(sent.tn_user().user_phone(), std::string("17012345678"));
    QCOMPARE(sent.tn_user().user_valid_code(), std::string());
    // The refusal's errMsg reaches the label, while the button stays disabled.
    QTRY_COMPARE(error_text(), QStringLiteral("slow down"));
    QVERIFY(!code->isEnabled());

    // A pressed disabled button sends nothing.
    QTest::mouseClick(code, Qt::LeftButton);
    // Calls the slot by name instead of waiting two minutes. Each call lowers the label by one:
    // tick 1 shows "119", and tick 119 shows "1".
    for (int tick = 1; tick < 120; ++tick) {
        QVERIFY(QMetaObject::invokeMethod(m_login.get(), "timerTimeout"));
        QCOMPARE(code->text(), QString::number(120 - tick));
        QVERIFY(!code->isEnabled());
    }
    // The 120th call ends the countdown, restoring the label and re-enabling the button.
    QVERIFY(QMetaObject::invokeMethod(m_login.get(), "timerTimeout"));
    QCOMPARE(code->text(), QStringLiteral("验证码"));
    QVERIFY(code->isEnabled());
    // The countdown's timer, a direct child, must be gone afterwards; the check is polled, so a
    // removal that happens during event processing still passes.
    QTRY_VERIFY(m_login->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    // The first 6101 request was taken by wait_for_command, so an empty list means the click on
    // the disabled button sent nothing.
    QVERIFY(logged(6101).isEmpty());
}

void TestTonalLogin::transparent_buttons_show_the_window_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");
    // The code button shows only its text; the logo button its round picture, so only its
    // corners show the window.
    for (const char *state : { "idle", "held down", "checked", "counting" })
        QTest::addRow("valid_code_btn %s", state) << "valid_code_btn" << state;
    for (const char *state : { "idle", "held down" })
        QTest::addRow("icon_btn %s", state) << "icon_btn" << state;
}

// A button the sheet makes transparent shows the window's gradient behind it in every state;
// only its text may differ, and the text is lighter than the gradient. A button drawn by the
// widget style from a transparent colour comes out as a frame, or an opaque black box.
void TestTonalLogin::transparent_buttons_show_the_window()
{
    QFETCH(QString, name);
    QFETCH(QString, state);
    open_quiet();
    QPushButton *shown = button(name.toLatin1().constData());
    m_login->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_login.get()));

    if (state == QLatin1String("held down")) {
        shown->setDown(true);
    } else if (state == QLatin1String("checked")) {
        shown->setChecked(true);
    } else if (state == QLatin1String("counting")) {
        // A real click with a valid phone starts the countdown and sends a 6101 request, which the
        // empty scenario answers.
        editor("phone_input_editor")->setText(QStringLiteral("17012345678"));
        QTest::mouseClick(shown, Qt::LeftButton);
        QCOMPARE(shown->text(), QStringLiteral("120"));
        QVERIFY(shown->isChecked());
        QVERIFY(!shown->isEnabled());
    }
    // The button's rectangle in the login window's coordinates, matching the grabbed image.
    const QRect area(shown->mapTo(m_login.get(), QPoint(0, 0)), shown->size());
    const QImage drawn = m_login->grab().toImage().convertToFormat(QImage::Format_ARGB32);

    // The same place with the button hidden, its room kept in the layout.
    QSizePolicy policy = shown->sizePolicy();
    // Keeping the hidden button's space stops the layout from moving the other widgets, which the
    // next comparison confirms.
    policy.setRetainSizeWhenHidden(true);
    shown->setSizePolicy(policy);
    shown->hide();
    QCOMPARE(QRect(shown->mapTo(m_login.get(), QPoint(0, 0)), shown->size()), area);
    const QImage behind = m_login->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    shown->show();
    QCOMPARE(drawn.size(), behind.size());

    // Allowed difference per channel. For example, (100,100,100) against (104,100,100) differs by
    // 4 and counts as the same colour.
    const int tolerance = 6;
    const auto differ = [&](const QPoint &at) {
        const QRgb seen = drawn.pixel(at);
        const QRgb expected = behind.pixel(at);
        // The largest of the four channel differences decides.
        return qMax(qMax(qAbs(qRed(seen) - qRed(expected)), qAbs(qGreen(seen) - qGreen(expected))),
                   qMax(qAbs(qBlue(seen) - qBlue(expected)), qAbs(qAlpha(seen) - qAlpha(expected))))
            > tolerance;
    };
    const auto where = [&](const QPoint &at) {
        // Coordinates in the message are relative to the button's top-left corner.
        return QStringLiteral("(%1, %2) is %3 where the window is %4")
            .arg(at.x() - area.left())
            .arg(at.y() - area.top())
            .arg(QColor(drawn.pixel(at)).name(), QColor(behind.pixel(at)).name());
    };

    if (name == QLatin1String("icon_btn")) {
        const int corner = 5;
        // Each origin is placed so that its 5x5 square lies inside the button; for instance, the
        // top-right square starts 4 pixels left of the right edge.
        for (const QPoint &origin : { area.topLeft(), area.topRight() - QPoint(corner - 1, 0),
                 area.bottomLeft() - QPoint(0, corner - 1),
                 area.bottomRight() - QPoint(corner - 1, corner - 1) }) {
            for (int y = 0; y < corner; ++y) {
                for (int x = 0; x < corner; ++x)
                    QVERIFY2(
                        !differ(origin + QPoint(x, y)), qPrintable(where(origin + QPoint(x, y))));
            }
        }
        return;
    }

    int same = 0;
    int brightest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint at(x, y);
            same += differ(at) ? 0 : 1;
            // Drawn pixels may not be darker than the window behind them by more than the
            // tolerance; an opaque black box fails here.
            QVERIFY2(qGray(drawn.pixel(at)) + tolerance >= qGray(behind.pixel(at)),
                qPrintable(where(at)));
            brightest = qMax(brightest, qGray(drawn.pixel(at)));
        }
    }
    // The text covers a part of the button; the rest is the window.
    QVERIFY2(same * 2 >= area.width() * area.height(),
        qPrintable(QStringLiteral("%1 of %2 pixels as behind the button")
                       .arg(same)
                       .arg(area.width() * area.height())));
    // The text stays #9f9f9f, not white, also while the button counts.
    QVERIFY2(brightest <= qGray(QColor(0x9f, 0x9f, 0x9f).rgb()) + tolerance,
        qPrintable(QString::number(brightest)));
}

void TestTonalLogin::two_good_logins_open_one_main_window()
{
    open_quiet();
    m_login->show();
    const kodata::KoRespond good = reply(6100, 1);
    // The first good login opens the main window; the second 6100 answer and a later 6102 yes must
    // reuse it.
    m_login->recv(&good);
    TnSearchWidget *first = m_login->main_window();
    QVERIFY(first);
    m_login->recv(&good);
    const kodata::KoRespond still_signed_in = reply(6102, 1);
    m_login->recv(&still_signed_in);
    QCOMPARE(m_login->main_window(), first);
    QCOMPARE(main_windows(), 1);
    QVERIFY(first->isVisible());
    QVERIFY(!m_login->isVisible());
}

void TestTonalLogin::signed_in_login_window_stays_hidden_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("result");
    QTest::newRow("second login refused") << 6100 << 2;
    QTest::newRow("code request refused") << 6101 << 2;
    QTest::newRow("client's network reply") << 0 << 9001;
    // Here result 0 to 6102 means no longer signed in; the other rows are refusals that arrive
    // after the main window is open.
    QTest::newRow("not signed in any more") << 6102 << 0;
}

// Once the main window is open, a late refusal neither shows the login window again nor opens
// a second main window.
void TestTonalLogin::signed_in_login_window_stays_hidden()
{
    QFETCH(int, command);
    QFETCH(int, result);
    open_quiet();
    m_login->show();
    const kodata::KoRespond good = reply(6100, 1);
    // Signs in first, so every late reply arrives while the main window is open.
    m_login->recv(&good);
    QVERIFY(m_login->main_window());
    QVERIFY(!m_login->isVisible());

    const kodata::KoRespond late = reply(command, result, QStringLiteral("late"));
    m_login->recv(&late);
    QVERIFY(!m_login->isVisible());
    QCOMPARE(main_windows(), 1);
    QVERIFY(m_login->main_window()->isVisible());
}

// QTEST_MAIN creates the QApplication and runs the private slots in order; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestTonalLogin)
#include "tst_tonal_login.moc"
