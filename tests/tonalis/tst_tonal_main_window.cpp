// The main window in one process: the real window, watcher thread, client and plug-in control
// against the stand-in server and a simulated desktop. Watcher cycles are run on the watcher's
// own thread, one at a time; what reaches the plug-in is read from the desktop's journal.
#include "GuiStall.h"
#include "ImageHttpServer.h"
#include "KoDataBus.h"
#include "KoHttpClient.h"
#include "ManyScanJpeg.h"
#include "StandInServer.h"
#include "TnAppInfo.h"
#include "TnAppKeynoteWidget.h"
#include "TnAppSetup.h"
#include "TnDetailItemWidget.h"
#include "TnDetailWidget.h"
#include "TnMessageBoxWidget.h"
#include "TnNoticeWidget.h"
#include "TnPlayerNames.h"
#include "TnPluginControl.h"
#include "TnSearchWidget.h"
#include "TnTitleEnum.h"
#include "TnTrayMenu.h"
#include "TnTrayWidget.h"
#include "TonalisTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using ko::platform::SimulatedDesktop;
using ko::platform::WindowEntry;

namespace {

// Window title given to the player in the tests that need a song to be published; with a process
// but no such window the row keeps its initial texts and no key search is sent, as
// player_row_follows_its_songs checks.
const QString kKugouTitle = QStringLiteral("Singer - Song - 酷狗音乐");

// A 6003 answer with the given keys for the process.
QJsonObject keys_answer(
    const QStringList &keys, const QString &process = tn_player::kugou, int delay_ms = 0)
{
    // The answer is written in protobuf text format and names the process both in tonal_resp and
    // in each tonals entry; with an empty key list it is a success that carries no results.
    QString text = QStringLiteral(
        "err: ERROR_OK cmd: CMD_TN_GET tonal_resp { music_name: \"Song\" music_process: \"%1\"")
                       .arg(process);
    // Each key becomes one tonals entry in the given order, so keys_answer({ "C Major", "D Minor"
    // }) yields two entries and the window lists C Major first.
    for (const QString &key : keys)
        text += QStringLiteral(" tonals { music_keynote: \"%1\" music_name: \"Song\" "
                               "music_author: \"Singer\" music_process: \"%2\" }")
                    .arg(key, process);
    text += QStringLiteral(" }");
    // delay_ms makes the server hold this answer that long; 0 answers at once.
    return QJsonObject { { "respond", text }, { "delay_ms", delay_ms } };
}

// Maps command numbers to answers: 6003 is the key search, and 6008 the notice request sent while
// the window is built. The defaults answer both successfully, with no keys and no notices.
QJsonObject scenario(const QJsonObject &key_answer = keys_answer({}),
    const QJsonObject &notice_answer = QJsonObject { { "respond", "err: ERROR_OK cmd: 6008" } })
{
    return QJsonObject { { "commands",
        QJsonObject { { "6003", key_answer }, { "6008", notice_answer } } } };
}

// The KoMusicKeynote of a logged 6003 request.
kodata::KoMusicKeynote asked(const QJsonObject &request)
{
    kodata::KoRequest envelope;
    // The logged body is hex; the decoded bytes are parsed as a KoRequest envelope whose tonal
    // field holds the song, singer and process that were searched for.
    envelope.ParseFromString(
        QByteArray::fromHex(request.value("body_hex").toString().toLatin1()).toStdString());
    return envelope.tonal();
}

QString label_text(QWidget *parent, const char *name)
{
    // findChild gives null when no label has that object name, so each caller must name a label
    // that exists.
    return parent->findChild<QLabel *>(name)->text();
}

// The left clicks of the journal as points.
QVector<QPoint> clicks(const QVector<SimulatedDesktop::JournalEntry> &journal)
{
    // Only posted left-button-down messages count; other messages and sends are skipped.
    QVector<QPoint> points;
    for (const SimulatedDesktop::JournalEntry &entry : journal) {
        // The point is unpacked with the low 16 bits of lparam as x and the next 16 as y, so an
        // lparam of 0x00C700D5 gives (213, 199).
        if (entry.op == SimulatedDesktop::JournalEntry::Op::Post
            && entry.message == ko::platform::WM_LBUTTONDOWN)
            points << QPoint(static_cast<int>(entry.lparam & 0xFFFF),
                static_cast<int>((entry.lparam >> 16) & 0xFFFF));
    }
    return points;
}

} // namespace

// The server and the client opened in initTestCase serve every test, while each test builds its
// own desktop and window through open_window, and cleanup removes them again.
class TestTonalMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void construction();
    void player_row_follows_its_songs();
    void row_of_a_stopped_player_goes_and_a_late_answer_fills_only_the_list();
    void newer_player_row_on_top_and_restart_keeps_one_row();
    void row_click_asks_again();
    void empty_answer_shows_not_found();
    void notices_before_the_strip_in_arrival_order();
    void error_answers_open_one_box_with_the_text();
    void error_without_text_shows_the_client_text();
    void good_answer_to_another_command_changes_nothing();
    void top_button_sets_and_clears_the_hint();
    void automatic_mode_density_switch_and_quit();
    void row_lays_out_its_labels_in_thirds();
    // QtTest feeds each row added by this _data slot to the slot of the same name without the
    // suffix.
    void large_answers_hold_the_window_briefly_data();
    void large_answers_hold_the_window_briefly();
    void costly_notice_picture_leaves_the_window_free();

private:
    void open_window(const QJsonObject &answers);
    // One watcher cycle on the watcher's thread, then the queued signals it sent.
    void cycle();
    QList<TnAppKeynoteWidget *> rows_in_order() const;
    QList<TnDetailItemWidget *> items() const;

    // Its path is handed to open_tonal_client and it lives for the whole run.
    QTemporaryDir m_dir;
    StandInServer m_server;
    // Held by unique_ptr so each test gets fresh ones and cleanup can destroy them in a chosen
    // order.
    std::unique_ptr<ScopedDesktop> m_desktop;
    std::unique_ptr<TnSearchWidget> m_window;
    SimulatedDesktop &desktop() { return m_desktop->desktop; }
};

void TestTonalMainWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The application is set up before the server starts and the client is opened.
    tn_setup_application(*qApp);
    // The default scenario only serves until open_window replaces it; on failure the server's
    // error text goes into the message.
    QVERIFY2(m_server.start(scenario()), qPrintable(m_server.error()));
    QVERIFY(open_tonal_client(m_dir.path(), m_server.base_url()));
}

void TestTonalMainWindow::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

void TestTonalMainWindow::open_window(const QJsonObject &answers)
{
    // The desktop exists before the window, so the watcher sees the simulated desktop from its
    // first cycle; its tray starts with no buttons.
    m_desktop = std::make_unique<ScopedDesktop>();
    desktop().setTray(QVector<ko::platform::TrayButton>());
    // The scenario must be in place before the window is built, because construction sends the
    // notice request.
    QVERIFY(m_server.set_scenario(answers));
    // Drops requests logged by earlier tests, so the checks below see only this window's.
    m_server.take_requests();
    m_window = std::make_unique<TnSearchWidget>();
    // Only the cycles a test runs happen.
    QMetaObject::invokeMethod(
        m_window->watcher(), [this] { hold_timers(*m_window->watcher()); },
        Qt::BlockingQueuedConnection);
    m_window->show();
    // The notices are asked for once, while the window is built.
    QVERIFY(m_server.wait_for_requests(1));
    QCOMPARE(m_server.take_requests().first().value("cmd").toInt(), 6008);
    // Handles the events already queued by showing the window before the test goes on.
    QTest::qWait(0);
}

void TestTonalMainWindow::cleanup()
{
    // The error box is reached through a static accessor, not through the window, so one left open
    // by a test is closed here to start the next without it.
    if (TnMessageBoxWidget *box = TnMessageBoxWidget::error_box())
        box->close();
    // The window goes first, while the desktop it watched still exists.
    m_window.reset();
    m_desktop.reset();
    // The plug-in control is one shared instance, so auto mode switched on by a test is cleared
    // for the next.
    TnPluginControl::instance()->set_auto_mode(false);
}

void TestTonalMainWindow::cycle()
{
    // invokeMethod by name returns false when no such invokable exists, failing the test; the
    // blocking call returns only after the cycle has finished on the watcher's thread.
    QVERIFY(QMetaObject::invokeMethod(
        m_window->watcher(), "refresh_windows_window", Qt::BlockingQueuedConnection));
    // Signals the watcher sent to objects of this thread are queued; delivering them now lets a
    // test read rows right after cycle() without waiting.
    QCoreApplication::sendPostedEvents();
}

QList<TnAppKeynoteWidget *> TestTonalMainWindow::rows_in_order() const
{
    QList<TnAppKeynoteWidget *> rows;
    // Layout order is the top-to-bottom order on screen.
    QLayout *layout = m_window->findChild<QVBoxLayout *>("main_widget_layout");
    for (int i = 0; i < layout->count(); ++i) {
        // Spacer items have no widget and qobject_cast gives null for notices and the strip, so
        // only player rows are kept.
        if (auto *row = qobject_cast<TnAppKeynoteWidget *>(layout->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}

QList<TnDetailItemWidget *> TestTonalMainWindow::items() const
{
    QList<TnDetailItemWidget *> found;
    // findChildren searches the whole tree under the window, not only direct children.
    for (TnDetailItemWidget *item : m_window->findChildren<TnDetailItemWidget *>()) {
        // Closed ones wait for their deferred deletion; new ones are shown by the layout.
        if (item->isVisible())
            found << item;
    }
    return found;
}

void TestTonalMainWindow::construction()
{
    open_window(scenario());
    // Size, title, icon, tray and worker thread are all in place once the window is shown.
    QCOMPARE(m_window->size(), QSize(288, 464));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("柯朵坊调门精灵"));
    QCOMPARE(label_text(m_window.get(), "app_title_label"), QStringLiteral("柯朵坊调门精灵"));
    QVERIFY(!m_window->windowIcon().isNull());
    QVERIFY(m_window->tray()->isVisible());
    QVERIFY(m_window->worker_thread()->isRunning());
    // cycle() depends on this: the watcher must live on the worker thread.
    QCOMPARE(m_window->watcher()->thread(), m_window->worker_thread());
    auto *top = m_window->findChild<QPushButton *>("top_btn");
    QVERIFY(top->isCheckable());
    QCOMPARE(top->toolTip(), QStringLiteral("置顶"));
    for (const char *name : { "home_btn", "top_btn", "minimum_btn", "close_btn" })
        QCOMPARE(m_window->findChild<QPushButton *>(name)->size(), QSize(16, 16));
    QCOMPARE(m_window->findChild<QWidget *>("auto_ctrl_widget")->height(), 50);
    // No player runs yet, so the layout holds no row.
    QVERIFY(rows_in_order().isEmpty());
}

void TestTonalMainWindow::player_row_follows_its_songs()
{
    open_window(scenario(keys_answer({ "C Major", "D Minor", "E Major" })));
    // A process without a window: the next cycle adds its row, but no song is known.
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    cycle();
    QCOMPARE(rows_in_order().size(), 1);
    TnAppKeynoteWidget *row = rows_in_order().first();
    QCOMPARE(row->process_name(), tn_player::kugou);
    QCOMPARE(row->size().height(), 64);
    // The initial texts stay until a song is published.
    QCOMPARE(label_text(row, "music_name_label"), QStringLiteral("这是歌曲名"));
    QCOMPARE(label_text(row, "music_author_label"), QStringLiteral("这是歌手名"));
    QCOMPARE(label_text(row, "music_keynote_label"), QStringLiteral("这是基调查询结果"));
    // Without a song, no key search is sent.
    QVERIFY(m_server.take_requests().isEmpty());

    // With the titled window, the next cycle publishes the song and singer.
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    const TnSongSinger published = player(*m_window->watcher(), tn_player::kugou)->published_song();
    QVERIFY(!published.song.isEmpty() && !published.singer.isEmpty());
    QCOMPARE(label_text(row, "music_name_label").isEmpty(), false);
    // Labels may be elided to fit, so the whole texts are compared through the tooltips.
    QCOMPARE(row->findChild<QLabel *>("music_name_label")->toolTip(), published.song);
    QCOMPARE(row->findChild<QLabel *>("music_author_label")->toolTip(), published.singer);
    // The key label is emptied while the new search runs.
    QCOMPARE(label_text(row, "music_keynote_label"), QString());

    QVERIFY(m_server.wait_for_requests(1));
    // QTRY_COMPARE keeps handling events until the answer has been shown.
    QTRY_COMPARE(label_text(row, "music_keynote_label"), QStringLiteral("C Major"));
    const QList<QJsonObject> requests = m_server.take_requests();
    QCOMPARE(requests.size(), 1);
    const kodata::KoMusicKeynote sent = asked(requests.first());
    QCOMPARE(QString::fromStdString(sent.music_name()), published.song);
    QCOMPARE(QString::fromStdString(sent.music_author()), published.singer);
    QCOMPARE(QString::fromStdString(sent.music_process()), tn_player::kugou);

    // All three keys are listed; only the first is checked.
    QTRY_COMPARE(items().size(), 3);
    const QList<TnDetailItemWidget *> list = items();
    QCOMPARE(list.at(0)->keynote(), QStringLiteral("C Major"));
    QVERIFY(list.at(0)->isChecked());
    QVERIFY(!list.at(1)->isChecked() && !list.at(2)->isChecked());
}

void TestTonalMainWindow::row_of_a_stopped_player_goes_and_a_late_answer_fills_only_the_list()
{
    // The 400 ms delay makes the answer arrive after the row is gone.
    open_window(scenario(keys_answer({ "F Major" }, tn_player::kugou, 400)));
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QCOMPARE(rows_in_order().size(), 1);
    QVERIFY(m_server.wait_for_requests(1));

    // QPointer turns null when the row is deleted; deletion is deferred, hence QTRY_VERIFY.
    QPointer<TnAppKeynoteWidget> row = rows_in_order().first();
    desktop().stopProcess(pid);
    cycle();
    QTRY_VERIFY(row.isNull());
    QVERIFY(rows_in_order().isEmpty());
    QVERIFY(!m_window->row(tn_player::kugou));

    // The late answer still fills the list, though no row is left to show its key.
    QTRY_COMPARE(items().size(), 1);
    QCOMPARE(items().first()->keynote(), QStringLiteral("F Major"));
}

void TestTonalMainWindow::newer_player_row_on_top_and_restart_keeps_one_row()
{
    open_window(scenario());
    const quint32 kugou = desktop().startProcess(tn_player::kugou);
    cycle();
    desktop().startProcess(tn_player::qqmusic);
    // The player started later gets the top row.
    cycle();
    QList<TnAppKeynoteWidget *> rows = rows_in_order();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)->process_name(), tn_player::qqmusic);
    QCOMPARE(rows.at(1)->process_name(), tn_player::kugou);

    // The player comes back with a new process id between two cycles.
    const quint32 again = desktop().restartProcess(kugou);
    QVERIFY(again != kugou);
    // After two cycles there are still two rows and the restarted player keeps the lower one: the
    // restart neither adds a row nor moves it up.
    cycle();
    cycle();
    rows = rows_in_order();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(m_window->row(tn_player::kugou), rows.at(1));

    // Stopping the new process id removes the row.
    desktop().stopProcess(again);
    cycle();
    QTRY_COMPARE(rows_in_order().size(), 1);
    QCOMPARE(rows_in_order().first()->process_name(), tn_player::qqmusic);
}

void TestTonalMainWindow::row_click_asks_again()
{
    open_window(scenario(keys_answer({ "G Major" })));
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QVERIFY(m_server.wait_for_requests(1));
    // The first request is kept so the repeated one can be compared to it.
    const kodata::KoMusicKeynote first = asked(m_server.take_requests().first());
    TnAppKeynoteWidget *row = m_window->row(tn_player::kugou);
    QTRY_COMPARE(label_text(row, "music_keynote_label"), QStringLiteral("G Major"));

    // A click on the row sends the same search again; the serialized requests must match byte for
    // byte.
    QTest::mouseClick(row, Qt::LeftButton);
    QVERIFY(m_server.wait_for_requests(1));
    const QList<QJsonObject> requests = m_server.take_requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(asked(requests.first()).SerializeAsString(), first.SerializeAsString());
}

void TestTonalMainWindow::empty_answer_shows_not_found()
{
    // A success with no keys shows one unchecked item with the not-found text, and the row's key
    // label stays empty.
    open_window(scenario(keys_answer({})));
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QTRY_COMPARE(items().size(), 1);
    QCOMPARE(items().first()->keynote(), QStringLiteral("未查询到基调"));
    QVERIFY(!items().first()->isChecked());
    QCOMPARE(label_text(m_window->row(tn_player::kugou), "music_keynote_label"), QString());
}

void TestTonalMainWindow::notices_before_the_strip_in_arrival_order()
{
    // The notice answer carries two messages, in this order.
    open_window(scenario(keys_answer({}),
        QJsonObject { { "respond",
            "err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG tonal_notices { msg: \"first\" } "
            "tonal_notices { msg: \"second\" }" } }));
    QLayout *layout = m_window->findChild<QVBoxLayout *>("main_widget_layout");
    QWidget *strip = m_window->findChild<QWidget *>("auto_ctrl_widget");
    // Once both notices are in, they sit at 3 and 4 and the strip follows at 5; QTRY because they
    // are added as the answer is handled.
    QTRY_COMPARE(layout->indexOf(strip), 5);
    const QStringList expected { "first", "second" };
    for (int i = 0; i < 2; ++i) {
        QWidget *notice = layout->itemAt(3 + i)->widget();
        QCOMPARE(notice->metaObject()->className(), "TnNoticeWidget");
        QCOMPARE(notice->findChild<QLabel *>("msg_label")->text(), expected.at(i));
        QCOMPARE(notice->minimumHeight(), 64);
        QCOMPARE(notice->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // A player row still goes above them, right after the spacer.
    desktop().startProcess(tn_player::kugou);
    cycle();
    // The row is inserted at 3, pushing the notices down.
    QCOMPARE(qobject_cast<TnAppKeynoteWidget *>(layout->itemAt(3)->widget()),
        m_window->row(tn_player::kugou));
}

void TestTonalMainWindow::error_answers_open_one_box_with_the_text()
{
    // Both commands fail with the same text, so the notice request made at construction already
    // opens the box.
    open_window(scenario(QJsonObject { { "respond", "err: ERROR_UNKNOW errMsg: \"<b>down</b>\"" } },
        QJsonObject { { "respond", "err: ERROR_UNKNOW errMsg: \"<b>down</b>\"" } }));
    QTRY_VERIFY(TnMessageBoxWidget::error_box()->isVisible());
    TnMessageBoxWidget *box = TnMessageBoxWidget::error_box();
    QCOMPARE(label_text(box, "warn_title_label"), QStringLiteral("貌似出了点问题"));
    auto *detail = box->findChild<QLabel *>("warn_detail_label");
    QCOMPARE(detail->text(), QStringLiteral("<b>down</b>"));
    // Shown as plain text, so the tags appear literally instead of as bold.
    QCOMPARE(detail->textFormat(), Qt::PlainText);

    // A failed key search: the same box, no second one; the row keeps its empty key.
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QVERIFY(m_server.wait_for_requests(1));
    // With no request pending, the failed search has been handled before the boxes are counted.
    QTRY_COMPARE(KoHttpClient::instance()->pending_count(), 0);
    // Counts visible boxes among all top-level widgets; the second failure must reuse the open
    // box.
    int boxes = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        boxes += qobject_cast<TnMessageBoxWidget *>(widget) && widget->isVisible() ? 1 : 0;
    QCOMPARE(boxes, 1);
    QCOMPARE(label_text(m_window->row(tn_player::kugou), "music_keynote_label"), QString());
    // Queued events are handled first, so an item added by the failure would be visible.
    QCoreApplication::processEvents();
    QVERIFY(items().isEmpty());
}

// A failed key search whose answer brings no text still says something.
void TestTonalMainWindow::error_without_text_shows_the_client_text()
{
    // Status 500 with an empty body leaves no answer text, so the box shows the client's own text.
    open_window(scenario(QJsonObject { { "status", 500 }, { "body", "" } }));
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QTRY_VERIFY(TnMessageBoxWidget::error_box()->isVisible());
    TnMessageBoxWidget *box = TnMessageBoxWidget::error_box();
    QCOMPARE(label_text(box, "warn_title_label"), QStringLiteral("貌似出了点问题"));
    QCOMPARE(label_text(box, "warn_detail_label"), QStringLiteral("后台维护中，请稍后"));
}

void TestTonalMainWindow::good_answer_to_another_command_changes_nothing()
{
    open_window(scenario());
    desktop().startProcess(tn_player::kugou);
    cycle();
    // An answer to the login command that still carries a key, handed straight to recv without the
    // server.
    kodata::KoRespond reply;
    reply.set_cmd(kodata::CMD_TN_USER_LOGIN);
    reply.set_err(kodata::ERROR_OK);
    reply.mutable_tonal_resp()->add_tonals()->set_music_keynote("A Major");
    m_window->recv(&reply);
    // Queued reactions are delivered, so any change would show in the checks below.
    QCoreApplication::sendPostedEvents();
    QVERIFY(items().isEmpty());
    QCOMPARE(rows_in_order().size(), 1);
    QCOMPARE(label_text(rows_in_order().first(), "music_keynote_label"),
        QStringLiteral("这是基调查询结果"));
    QVERIFY(!TnMessageBoxWidget::error_box()->isVisible());
}

void TestTonalMainWindow::top_button_sets_and_clears_the_hint()
{
    open_window(scenario());
    auto *top = m_window->findChild<QPushButton *>("top_btn");
    // Each click toggles the checked state; the first sets the hint.
    top->click();
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a widget whose window flags change, so the window must have been shown again.
    QVERIFY(m_window->isVisible());
    top->click();
    QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_window->isVisible());
    // Clearing the hint keeps the frameless flag.
    QVERIFY(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestTonalMainWindow::automatic_mode_density_switch_and_quit()
{
    open_window(scenario(keys_answer({ "C Major", "D Minor" })));
    // A host window holding a type-1 plug-in, on a screen of density 144 (factor 1.5).
    desktop().setLogicalDpi(144);
    WindowEntry host;
    host.class_name = QStringLiteral("HostWindow");
    // The plug-in window is added as a child of the host window.
    const ko::platform::WindowId host_id = desktop().addWindow(host);
    WindowEntry plugin;
    plugin.class_name = QStringLiteral("AT5PluginWnd");
    QVERIFY(desktop().addWindow(plugin, host_id) != ko::platform::NO_WINDOW);

    TnPluginControl *control = TnPluginControl::instance();
    // Invoked by name; the checkbox below becomes enabled once the plug-in is found.
    QVERIFY(QMetaObject::invokeMethod(control, "dect_plugin"));
    auto *auto_box = m_window->findChild<QCheckBox *>("auto_checkbox");
    QTRY_VERIFY(auto_box->isEnabled());
    auto_box->click();
    QVERIFY(control->auto_mode());

    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    // Cleared just before the cycle, so only clicks caused by this answer are counted.
    desktop().clearJournal();
    cycle();
    QTRY_COMPARE(items().size(), 2);
    // These are the unscaled points below times 1.5: 142 gives 213, 46 gives 69, and 133 gives
    // 199.5, which comes out as 199. The pair is expected twice over.
    const QVector<QPoint> scaled { { 213, 199 }, { 69, 199 } };
    QCOMPARE(clicks(desktop().journal()), scaled + scaled);

    // The tray's density switch: the next answer clicks unscaled.
    QAction *density = nullptr;
    // The density action is found by its text in the tray menu.
    for (QAction *action : m_window->tray()->tray_menu()->actions()) {
        if (action->text() == QStringLiteral("电音失效"))
            density = action;
    }
    QVERIFY(density);
    density->trigger();
    desktop().clearJournal();
    // Clicking the row's button asks again, so a second answer drives the clicks.
    m_window->findChild<QPushButton *>("TnAppKeynoteWidget")->click();
    // Waits for at least four clicks, then compares them exactly.
    QTRY_VERIFY(clicks(desktop().journal()).size() >= 4);
    const QVector<QPoint> plain { { 142, 133 }, { 46, 133 } };
    QCOMPARE(clicks(desktop().journal()), plain + plain);
    // Triggered again to switch the density back.
    density->trigger();

    // "隐藏插件" hides the host; quitting shows it again and ends the watcher thread.
    auto *hide_box = m_window->findChild<QCheckBox *>("hide_checkbox");
    desktop().clearJournal();
    // Checking the box hides the host window.
    hide_box->click();
    QVERIFY(!desktop().window(host_id)->visible);
    // The queued quit ends exec() as soon as the loop starts; what the application does on
    // quitting shows the host again and ends the worker thread.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    QVERIFY(desktop().window(host_id)->visible);
    QVERIFY(m_window->worker_thread()->isFinished());
}

void TestTonalMainWindow::row_lays_out_its_labels_in_thirds()
{
    // The record is declared before the row, so it outlives the row that holds its address.
    TnAppInfo record(tn_player::kugou, QStringLiteral("kugou_ui"), QStringLiteral("KuGou"),
        QStringLiteral(" - "));
    TnAppKeynoteWidget row(&record);
    // Laid out on resize events, which a hidden widget gets only when shown.
    row.show();
    // At width 300 the test expects 100 each for song and singer and 200 for the key.
    row.resize(300, 64);
    const QString long_song = QStringLiteral("A song title much longer than a third of the row");
    row.set_music_texts(long_song, QStringLiteral("Singer"), QStringLiteral("C Major"));
    auto *song = row.findChild<QLabel *>("music_name_label");
    auto *singer = row.findChild<QLabel *>("music_author_label");
    auto *key = row.findChild<QLabel *>("music_keynote_label");
    QCOMPARE(song->width(), 100);
    QCOMPARE(singer->width(), 100);
    QCOMPARE(key->width(), 200);
    // The long song is cut with an ellipsis (U+2026); the tooltip keeps the whole text.
    QVERIFY2(song->text().endsWith(QChar(0x2026)), qPrintable(song->text()));
    QCOMPARE(song->toolTip(), long_song);
    QCOMPARE(singer->text(), QStringLiteral("Singer"));
    QCOMPARE(key->text(), QStringLiteral("C Major"));

    // Wider: laid out again from the whole texts.
    row.resize(1500, 64);
    // At width 1500 a third is 500, and eliding is redone from the whole text, which now fits.
    QCOMPARE(song->width(), 500);
    QCOMPARE(song->text(), long_song);

    // Painted as the sheet's panel, not as a push button.
    const QImage image = row.grab().toImage();
    QCOMPARE(image.pixelColor(row.width() / 2, 2), QColor(0x2F, 0x45, 0x5E));
}

void TestTonalMainWindow::large_answers_hold_the_window_briefly_data()
{
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("notices");
    QTest::addColumn<int>("text_bytes"); // of each notice, or added to each key's texts
    QTest::addColumn<int>("shown_keys");
    QTest::addColumn<int>("shown_notices");
    // The limits are read from the window, so the expected counts follow them.
    const int key_limit = TnSearchWidget::shown_key_results_limit;
    const int notice_limit = TnSearchWidget::shown_notices_limit;
    // What a real server sends shows whole, as it always did.
    QTest::newRow("3 keys") << 3 << 0 << 0 << 3 << 0;
    QTest::newRow("keys at the limit") << key_limit << 0 << 0 << key_limit << 0;
    QTest::newRow("2 notices") << 0 << 2 << 20 << 0 << 2;
    QTest::newRow("notices at the limit") << 0 << notice_limit << 20 << 0 << notice_limit;
    // Past a limit, exactly the limit is shown: 10000 keys give key_limit items, 1000 notices give
    // notice_limit.
    QTest::newRow("10,000 keys") << 10000 << 0 << 0 << key_limit << 0;
    QTest::newRow("1,000 notices") << 0 << 1000 << 20 << 0 << notice_limit;
    QTest::newRow("1 MiB notice text") << 0 << 1 << 1024 * 1024 << 0 << 1;
    // The 1 MiB rows test the cost of long texts rather than of many results.
    QTest::newRow("3 keys of 1 MiB texts") << 3 << 0 << 1024 * 1024 << 3 << 0;
}

// A key answer or a notice answer of any size holds the window's thread briefly, shows at most
// the first results and notices, and leaves the window its width.
void TestTonalMainWindow::large_answers_hold_the_window_briefly()
{
    QFETCH(int, keys);
    QFETCH(int, notices);
    QFETCH(int, text_bytes);
    QFETCH(int, shown_keys);
    QFETCH(int, shown_notices);

    open_window(scenario());
    // Waiting for exposure makes the recorded width the laid-out one.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const int width = m_window->width();
    kodata::KoRespond answer;
    answer.set_err(kodata::ERROR_OK);
    if (keys > 0) {
        answer.set_cmd(kodata::CMD_TN_GET);
        kodata::KoMusicKeynoteSearchResp *found = answer.mutable_tonal_resp();
        found->set_music_name("Song");
        found->set_music_process(tn_player::kugou.toStdString());
        // Keys alternate A Minor at even i and C Major at odd i, each text followed by the filler;
        // with text_bytes 0 the filler is empty.
        for (int i = 0; i < keys; ++i) {
            kodata::KoMusicKeynote *key = found->add_tonals();
            const std::string filler(static_cast<std::size_t>(text_bytes), 'x');
            key->set_music_keynote((i % 2 ? "C Major" : "A Minor") + filler);
            key->set_music_name(QStringLiteral("Song %1").arg(i).toStdString() + filler);
            key->set_music_author("Singer" + filler);
        }
    } else {
        answer.set_cmd(kodata::CMD_TN_GET_NOTICE_MSG);
        for (int i = 0; i < notices; ++i) {
            // The head is padded with 'x' up to text_bytes; qMax keeps the count from going
            // negative. For 20 bytes, "notice 0 " has 9 characters and gets 11 x.
            const QString head = QStringLiteral("notice %1 ").arg(i);
            answer.add_tonal_notices()->set_msg(
                (head + QString(qMax(0, text_bytes - head.size()), QLatin1Char('x')))
                    .toStdString());
        }
    }

    // Measures how long recv holds the window's thread.
    const qint64 ms = kotest::gui_thread_ms([&] { m_window->recv(&answer); });
    qInfo("%d keys, %d notices of %d bytes: the window's thread held %lld ms", keys, notices,
        text_bytes, ms);
    QCOMPARE(items().size(), shown_keys);
    QCOMPARE(m_window->findChildren<TnNoticeWidget *>().size(), shown_notices);
    if (shown_keys > 0)
        QVERIFY(items().first()->isChecked());
    // Long texts must not widen the window.
    QCOMPARE(m_window->width(), width);
    QVERIFY2(ms < kotest::gui_stall_bound_ms, qPrintable(QString::number(ms)));
}

// A notice picture that would take seconds to decode (a JPEG of thousands of scans, a small file
// within every bound of size) holds the window no longer than a short stretch: the key search
// asked for meanwhile is answered and shown.
void TestTonalMainWindow::costly_notice_picture_leaves_the_window_free()
{
    ImageHttpServer pictures;
    QVERIFY(pictures.start());
    const QByteArray jpeg = many_scan_jpeg(2048, 2048, 10000);
    // The picture stays under 1 MiB, within the size bounds.
    QVERIFY2(jpeg.size() < 1024 * 1024, qPrintable(QString::number(jpeg.size())));
    pictures.serve("/notice.jpg", 200, jpeg);
    // The notices come once the window is up, so that the watch sees them arrive.
    const QJsonObject notices { { "respond",
                                    QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG "
                                                   "tonal_notices { img_url: \"%1\" }")
                                        .arg(pictures.url("/notice.jpg")) },
        { "delay_ms", 300 } };
    // The key search answers at once, while the notices come 300 ms later.
    open_window(scenario(keys_answer({ "C Major" }), notices));
    // Started before the player appears; longest_ms() below is checked against the same bound as
    // the large answers.
    kotest::LoopWatch watch;
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), kKugouTitle);
    cycle();
    QCOMPARE(rows_in_order().size(), 1);

    // The picture is fetched exactly once; hang_guard_ms bounds the wait.
    QTRY_COMPARE_WITH_TIMEOUT(pictures.requests("/notice.jpg"), 1, kotest::hang_guard_ms);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChildren<TnNoticeWidget *>().size(), 1,
        kotest::hang_guard_ms);
    // The key search is answered and shown while the picture is handled.
    QTRY_COMPARE(label_text(rows_in_order().first(), "music_keynote_label"),
        QStringLiteral("C Major"));
    qInfo("the window's thread was held at most %lld ms", watch.longest_ms());
    QVERIFY2(watch.longest_ms() < kotest::gui_stall_bound_ms,
        qPrintable(QString::number(watch.longest_ms())));
    // Shown as a failed picture.
    const QLabel *shown
        = m_window->findChild<TnNoticeWidget *>()->findChild<QLabel *>("msg_label");
    // Neither pixmap nor movie: the picture is shown as failed.
    QVERIFY(shown->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!shown->movie());
}

// QTEST_MAIN creates the QApplication the widgets need and runs the slots in declaration order,
// calling cleanup after each.
QTEST_MAIN(TestTonalMainWindow)
#include "tst_tonal_main_window.moc"
