// The main window offscreen: the menu request it sends, the replies it handles (hand-made and
// passed to recv, or answered by the stand-in server), the scan of a real "anchor" tree made by
// the test, page switching and hiding.
#include "AnchorEffectRegistry.h"
#include "AudioTestEnvironment.h"
#include "EffectMenu.h"
#include "FakeHotkeyBackend.h"
#include "GuiStall.h"
#include "JbAppSetup.h"
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoHttpClient.h"
#include "KoLocalDb.h"
#include "KoShownTextCut.h"
#include "QAnchorSigBus.h"
#include "QAssistantWidget.h"
#include "QClassBtn.h"
#include "QEffectButton.h"
#include "QEffectTableWidget.h"
#include "QGuideWidget.h"
#include "QPageButton.h"
#include "QPageWidget.h"
#include "QWarningWidget.h"
#include "StandInServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <unistd.h>

using jbtest::MenuClass;
using jbtest::MenuEffect;

Q_DECLARE_METATYPE(QVector<MenuClass>)

namespace {

// Digests no other test uses: the registry lives as long as the process.
QString unique_digest()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QUuid::createUuid().toByteArray(), QCryptographicHash::Md5)
            .toHex());
}

QString digest_of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QWarningWidget *open_box()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QWarningWidget *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

void close_boxes()
{
    while (QWarningWidget *box = open_box())
        delete box;
}

QStackedWidget *stack(QAssistantWidget &window)
{
    return window.findChild<QStackedWidget *>("effect_page_stack_w");
}

QEffectTableWidget *page(QAssistantWidget &window, int index)
{
    return qobject_cast<QEffectTableWidget *>(stack(window)->widget(index));
}

QGuideWidget *guide(QAssistantWidget &window)
{
    return window.findChild<QGuideWidget *>("guide_w");
}

// Hands the reply to the window and, when it is a menu, waits until the window has read the
// files below "anchor" and taken the menu.
bool take_reply(QAssistantWidget &window, const kodata::KoRespond &reply)
{
    QSignalSpy done(&window, SIGNAL(recv_menu_done_signal()));
    window.recv(&reply);
    return !carries_effect_menu(reply) || !done.isEmpty() || done.wait(20000);
}

// The digests of a page's cells, in their order.
QStringList cell_digests(QEffectTableWidget *table)
{
    QStringList digests;
    for (QEffectButton *cell : table->cells())
        digests << cell->md5();
    return digests;
}

// Lets the layouts that shown and hidden buttons invalidated settle, as the event loop would.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Shown, and wholly inside the window.
bool inside(QWidget *widget, QWidget *window)
{
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return widget->isVisible() && window->rect().contains(area);
}

// The window's own controls are inside it, and the window no wider than it was nor than the
// screen.
QString window_kept(QWidget *window, int width)
{
    if (window->width() != width || window->width() > window->screen()->availableGeometry().width())
        return QStringLiteral("the window is %1 px wide, was %2").arg(window->width()).arg(width);
    for (const char *name :
        { "close_btn", "minimum_btn", "device_combo", "shortcut_check_btn", "volume_slider" }) {
        QWidget *control = window->findChild<QWidget *>(QLatin1String(name));
        if (!control || !inside(control, window))
            return QStringLiteral("%1 is out of the window").arg(QLatin1String(name));
    }
    return QString();
}

// The rightmost of the shown widgets, or null.
template<typename Widget> Widget *right_end(const QList<Widget *> &widgets)
{
    Widget *found = nullptr;
    for (Widget *widget : widgets) {
        if (widget->isVisible() && (!found || widget->x() > found->x()))
            found = widget;
    }
    return found;
}

} // namespace

class tst_assistant_widget : public QObject {
    Q_OBJECT

    audiotest::AlsaNullDevices m_devices;
    QTemporaryDir m_dir;
    StandInServer m_server;
    std::unique_ptr<ko::platform::FakeHotkeyBackend::Scope> m_hotkeys;
    QString m_start_dir;

    KoCommonConfigTable *settings() { return KoLocalDb::instance()->config_table(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    // First: no earlier window has a request in flight.
    void menu_request_and_server_reply();
    void starts_with_the_favourites_page_only();
    void replies_data();
    void replies();
    void served_reply_decides_which_favourites_stay_data();
    void served_reply_decides_which_favourites_stay();
    void scan_matches_files_by_digest();
    void class_buttons_switch_and_refresh_pages();
    void hiding_without_tray_minimises();
    void many_pages_or_classes_keep_the_window_data();
    void many_pages_or_classes_keep_the_window();
    void large_menu_holds_the_window_briefly_data();
    void large_menu_holds_the_window_briefly();
    void long_names_hold_the_window_briefly_data();
    void long_names_hold_the_window_briefly();
    // Last: it ends the event loop as the program's would, which also shuts the player down.
    void closing_without_tray_ends_the_program();
};

void tst_assistant_widget::initTestCase()
{
    QVERIFY(m_devices.is_valid());
    QVERIFY(m_dir.isValid());
    m_start_dir = QDir::currentPath();
    audiotest::use_store_in(m_dir.path());
    jb_setup_application(*qApp);
    m_hotkeys = std::make_unique<ko::platform::FakeHotkeyBackend::Scope>();
    // The menu request is held back until a test asks for an answer.
    QVERIFY2(m_server.start(QJsonObject { { "commands",
                 QJsonObject { { "7002", QJsonObject { { "delay_ms", 3600000 } } } } } }),
        qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    KoHttpClient::instance()->set_request_timeout(3600000);
    QAnchorSigBus::instance();
}

void tst_assistant_widget::cleanupTestCase()
{
    QDir::setCurrent(m_start_dir);
    audiotest::run_exit_path();
}

void tst_assistant_widget::cleanup()
{
    close_boxes();
    QDir::setCurrent(m_start_dir);
    settings()->delete_all();
}

void tst_assistant_widget::starts_with_the_favourites_page_only()
{
    QAssistantWidget window;
    QCOMPARE(window.windowTitle(), QStringLiteral("柯朵坊麦台精灵"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(stack(window)->count(), 1);
    QVERIFY(page(window, 0)->is_common());
    QVERIFY(page(window, 0)->cells().isEmpty());
    QCOMPARE(guide(window)->class_buttons().size(), 1);
    QCOMPARE(guide(window)->class_buttons()[0]->findChild<QPushButton *>()->text(), "常");
    QVERIFY(!window.findChild<QWidget *>("page"));
    QVERIFY(!window.findChild<QWidget *>("page_2"));
}

// The real client carries the request and brings the answer back to the window.
void tst_assistant_widget::menu_request_and_server_reply()
{
    const QString digest = unique_digest();
    QVERIFY(m_server.set_scenario(jbtest::menu_scenario(
        { { "served", { { "tone", digest, "served" } } }, { "second", {} } })));
    m_server.take_requests();
    QAssistantWidget window;
    QSignalSpy done(&window, SIGNAL(recv_menu_done_signal()));
    QVERIFY(done.wait(20000));
    QCOMPARE(stack(window)->count(), 3);
    QCOMPARE(guide(window)->class_buttons().size(), 3);
    QVERIFY(AnchorEffectRegistry::instance()->find(digest.toStdString()));

    const QList<QJsonObject> requests = m_server.take_requests();
    QCOMPARE(requests.size(), 1);
    const QByteArray body = QByteArray::fromHex(requests[0]["body_hex"].toString().toLatin1());
    QCOMPARE(body.size(), 26);
    kodata::KoRequest request;
    QVERIFY(request.ParseFromArray(body.constData(), body.size()));
    QCOMPARE(static_cast<int>(request.cmd()), 7002);
    QCOMPARE(request.anchor_menu().identity(), std::string("koanchor_tonecrate"));
    QCOMPARE(request.anchor_menu().classes_size(), 0);
    QVERIFY(m_server.set_scenario(QJsonObject {
        { "commands", QJsonObject { { "7002", QJsonObject { { "delay_ms", 3600000 } } } } } }));
}

void tst_assistant_widget::replies_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("classes");
    QTest::addColumn<QStringList>("buttons"); // texts of the class buttons
    QTest::addColumn<QString>("box"); // null: no box

    QTest::newRow("classes A, empty, A") << 1 << QString() << QStringList { "Alpha", "", "Alpha" }
                                         << QStringList { "常", "A", "A" } << QString();
    QTest::newRow("no classes") << 1 << QString() << QStringList {} << QStringList { "常" }
                                << QString();
    QTest::newRow("network failure") << 9001 << QStringLiteral("网络请求失败") << QStringList {}
                                     << QStringList { "常" } << QStringLiteral("网络请求失败");
    // A failure without a text of its own is told with the client's.
    QTest::newRow("empty reply") << 0 << QString() << QStringList {} << QStringList { "常" }
                                 << QStringLiteral("网络请求失败");
    QTest::newRow("markup shown as text")
        << 5 << QStringLiteral("<b>x</b>") << QStringList { "ignored" } << QStringList { "常" }
        << QStringLiteral("<b>x</b>");
}

// Every reply: which pages and buttons it leaves, the registry, the box, and whether the
// shortcut switch and the favourites page were applied again.
void tst_assistant_widget::replies()
{
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QStringList, classes);
    QFETCH(QStringList, buttons);
    QFETCH(QString, box);

    // One favourite whose effect is known and found, so a rebuilt favourites page shows it; the
    // switch stored off, so applying it shows on the bus.
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    kodata::KoAnchorEffect known;
    known.set_md5(unique_digest().toStdString());
    known.set_class_name("elsewhere");
    registry->add(known);
    registry->find(known.md5())->set_path(QStringLiteral("anchor/known.mp3"));
    KoLocalDb::instance()->common_audio_table()->add_common(known.md5());
    settings()->set_config("shortcut_enable", KoConfigValue("0"));

    QVector<MenuClass> menu;
    QStringList listed;
    for (const QString &name : classes) {
        const QString digest = unique_digest();
        listed << digest;
        menu.append({ name, { { "effect", digest, name } } });
    }
    const bool arrived_before = registry->menu_arrived();

    QAssistantWidget window;
    QVERIFY(page(window, 0)->cells().isEmpty());
    QSignalSpy switched(QAnchorSigBus::instance(), SIGNAL(shortcut_enable_sig(bool)));
    const kodata::KoRespond reply = jbtest::menu_reply(menu, result, message);
    QVERIFY(take_reply(window, reply));

    QStringList shown;
    for (QClassBtn *button : guide(window)->class_buttons())
        shown << button->findChild<QPushButton *>()->text();
    QCOMPARE(shown, buttons);
    QCOMPARE(stack(window)->count(), buttons.size());
    const bool ok = result == 1;
    QCOMPARE(registry->menu_arrived(), ok || arrived_before);
    for (const QString &digest : listed)
        QCOMPARE(static_cast<bool>(registry->find(digest.toStdString())), ok);
    if (ok) {
        QCOMPARE(switched.size(), 1);
        QCOMPARE(switched[0][0].toBool(), false);
        QCOMPARE(
            cell_digests(page(window, 0)), QStringList { QString::fromStdString(known.md5()) });
    } else {
        QCOMPARE(switched.size(), 0);
        QVERIFY(page(window, 0)->cells().isEmpty());
    }

    QWarningWidget *warning = open_box();
    QCOMPARE(warning != nullptr, !box.isNull());
    if (warning) {
        QCOMPARE(warning->msg_title()->text(), QStringLiteral("出了点问题"));
        QCOMPARE(warning->msg_label()->text(), box);
        QCOMPARE(warning->msg_label()->textFormat(), Qt::PlainText);
    }
    KoLocalDb::instance()->common_audio_table()->remove_common(known.md5());
}

void tst_assistant_widget::served_reply_decides_which_favourites_stay_data()
{
    QTest::addColumn<QJsonObject>("step"); // the server's answer to the menu request
    QTest::addColumn<bool>("kept"); // the stored favourite and its shortcut
    QTest::addColumn<QString>("box"); // null: no box, the menu was taken

    const QString menu = QStringLiteral("anchor_menu { classes { name: \"c\" effects { name: "
                                        "\"e\" md5: \"%1\" class_name: \"c\" } } }")
                             .arg(unique_digest());
    const QString client_text = QStringLiteral("网络请求失败");
    const QString no_menu = QStringLiteral("服务器的回复里没有效果菜单");
    auto respond = [](const QString &text) { return QJsonObject { { "respond", text } }; };
    auto cut = [](QJsonObject step, int bytes) {
        step.insert("cut_after", bytes);
        return step;
    };

    // Broken or foreign answers say nothing about the menu.
    QTest::newRow("reset after cmd and err")
        << cut(respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK " + menu), 5) << true << client_text;
    // Gzip-compressed and broken off by a reset where what came inflates to cmd and err alone.
    QJsonObject gzip_cut = respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK " + menu);
    gzip_cut.insert("gzip", true);
    gzip_cut.insert("gzip_flush_after", 5);
    gzip_cut.insert("cut_at_flush", true);
    QTest::newRow("gzip, reset after what inflates to cmd and err")
        << gzip_cut << true << client_text;
    // A server that streams its menu a class at a time (protobuf merges the parts), cut after
    // the first: what came inflates to a good menu without the favourite.
    kodata::KoRespond first_part = jbtest::menu_reply(
        { { QStringLiteral("c"), { { QStringLiteral("e"), unique_digest(), QStringLiteral("c") } } } });
    kodata::KoRespond second_part = jbtest::menu_reply(
        { { QStringLiteral("d"), { { QStringLiteral("f"), unique_digest(), QStringLiteral("d") } } } });
    second_part.clear_cmd();
    second_part.clear_err();
    const QByteArray streamed = QByteArray::fromStdString(first_part.SerializeAsString());
    QTest::newRow("gzip menu streamed by class, reset after the first")
        << QJsonObject { { "body_hex",
                             QString::fromLatin1((streamed
                                 + QByteArray::fromStdString(second_part.SerializeAsString()))
                                                     .toHex()) },
               { "gzip", true }, { "gzip_flush_after", streamed.size() }, { "cut_at_flush", true } }
        << true << client_text;
    QTest::newRow("complete, ends after err")
        << respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK") << true << no_menu;
    QTest::newRow("result 1, another cmd")
        << respond("cmd: CMD_TN_GET err: ERROR_OK " + menu) << true << no_menu;
    QTest::newRow("result 1, no cmd") << respond("err: ERROR_OK " + menu) << true << no_menu;
    QTest::newRow("well-formed error with status 500") << QJsonObject {
        { "respond", "cmd: CMD_ANCHOR_GET_MENU err: 5 errMsg: \"维护\"" }, { "status", 500 }
    } << true << QStringLiteral("维护");
    QTest::newRow("status 500, empty body")
        << QJsonObject { { "status", 500 }, { "body", "" } } << true << client_text;
    // A whole menu still decides: one that lacks the favourite, or lists nothing, drops it.
    QTest::newRow("menu without the favourite")
        << respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK " + menu) << false << QString();
    QJsonObject gzip_whole = respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK " + menu);
    gzip_whole.insert("gzip", true);
    QTest::newRow("gzip menu without the favourite") << gzip_whole << false << QString();
    QTest::newRow("menu present but empty")
        << respond("cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK anchor_menu { }") << false << QString();
}

// The real client and the stand-in server: what reaches the window decides whether a stored
// favourite that the menu does not list leaves the store.
void tst_assistant_widget::served_reply_decides_which_favourites_stay()
{
    QFETCH(QJsonObject, step);
    QFETCH(bool, kept);
    QFETCH(QString, box);

    KoCommonAudioTable *favourites = KoLocalDb::instance()->common_audio_table();
    const std::string stored = unique_digest().toStdString();
    favourites->add_common(stored);
    favourites->set_shortcut(stored, 2, 0x41);
    // The held requests of earlier tests' windows go first: they would take the connections
    // and the answer meant for this window.
    for (QNetworkReply *stray : KoHttpClient::instance()->findChildren<QNetworkReply *>())
        stray->abort();
    QVERIFY(
        m_server.set_scenario(QJsonObject { { "commands", QJsonObject { { "7002", step } } } }));

    {
        QAssistantWidget window;
        QSignalSpy done(&window, SIGNAL(recv_menu_done_signal()));
        QTRY_VERIFY_WITH_TIMEOUT(open_box() || !done.isEmpty(), 20000);
        QWarningWidget *warning = open_box();
        QCOMPARE(warning != nullptr, !box.isNull());
        QCOMPARE(done.isEmpty(), !box.isNull());
        if (warning)
            QCOMPARE(warning->msg_label()->text(), box);
    }

    QCOMPARE(favourites->has_common(stored), kept);
    const KoCommonAudioItem item = favourites->get_shortcut(stored);
    QCOMPARE(item.modifier, kept ? 2 : 0);
    QCOMPARE(item.key, kept ? 0x41 : 0);
    favourites->remove_common(stored);
    QVERIFY(m_server.set_scenario(QJsonObject {
        { "commands", QJsonObject { { "7002", QJsonObject { { "delay_ms", 3600000 } } } } } }));
}

void tst_assistant_widget::scan_matches_files_by_digest()
{
    QTemporaryDir tree;
    QTemporaryDir outside_tree;
    QVERIFY(tree.isValid() && outside_tree.isValid());
    const QString salt = QUuid::createUuid().toString();
    auto bytes = [&](const char *name) { return (salt + QLatin1String(name)).toUtf8(); };
    const QString root = tree.path();
    QVERIFY(write_file(root + "/anchor/a.mp3", bytes("a")));
    QVERIFY(write_file(root + "/anchor/sub/B.MP3", bytes("b")));
    QVERIFY(write_file(root + "/anchor/sub/deeper/a copy.Mp3", bytes("a")));
    QVERIFY(write_file(root + "/anchor/.hidden.mp3", bytes("hidden")));
    QVERIFY(write_file(root + "/anchor/.h/c.mp3", bytes("c")));
    QVERIFY(write_file(root + "/anchor/x.wav", bytes("wav")));
    QVERIFY(write_file(root + "/anchor/orphan.mp3", bytes("orphan")));
    QVERIFY(write_file(root + "/outside.mp3", bytes("outside")));
    QVERIFY(write_file(outside_tree.path() + "/linked.mp3", bytes("linked")));
    QVERIFY(QFile::link(outside_tree.path(), root + "/anchor/link"));
    // Unreadable: no read permission, or, for root, a file the kernel refuses to be read.
    const QString locked = root + "/anchor/locked.mp3";
    if (geteuid() == 0) {
        QVERIFY(QFile::link(QStringLiteral("/proc/sys/vm/compact_memory"), locked));
    } else {
        QVERIFY(write_file(locked, bytes("locked")));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    }
    QFile probe(locked);
    QVERIFY2(!probe.open(QIODevice::ReadOnly), "the unreadable file can be read");

    const QString a = digest_of(bytes("a"));
    const QString b = digest_of(bytes("b"));
    const QStringList unmatched { digest_of(bytes("hidden")), digest_of(bytes("c")),
        digest_of(bytes("wav")), digest_of(bytes("outside")), digest_of(bytes("linked")) };
    const QString orphan = digest_of(bytes("orphan"));
    const QString page_name = "Scan" + salt;
    MenuClass listed { page_name, { { "a", a, page_name }, { "b", b, page_name } } };
    for (const QString &digest : unmatched)
        listed.effects.append({ "unmatched", digest, page_name });
    // The empty digest is taken once per process; this test is its only user.
    listed.effects.append({ "no digest", QString(), page_name });
    listed.effects.append({ "no page", orphan, "no such class" + salt });

    QDir::setCurrent(root);
    QAssistantWidget window;
    const kodata::KoRespond reply = jbtest::menu_reply({ listed });
    QVERIFY(take_reply(window, reply));

    QEffectTableWidget *scanned = page(window, 1);
    QStringList digests = cell_digests(scanned);
    std::sort(digests.begin(), digests.end());
    QStringList expected { a, a, b };
    std::sort(expected.begin(), expected.end());
    QCOMPARE(digests, expected);

    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    QString last_a_path;
    for (QEffectButton *cell : scanned->cells()) {
        QVERIFY2(cell->path().startsWith("anchor/"), qPrintable(cell->path()));
        if (cell->md5() == a)
            last_a_path = cell->path();
    }
    QCOMPARE(registry->find(a.toStdString())->path(), last_a_path);
    QCOMPARE(registry->find(b.toStdString())->path(), QStringLiteral("anchor/sub/B.MP3"));
    for (const QString &digest : unmatched)
        QCOMPARE(registry->find(digest.toStdString())->path(), QString());
    QVERIFY(registry->find(std::string()));
    QCOMPARE(registry->find(std::string())->path(), QString());
    QCOMPARE(registry->find(orphan.toStdString())->path(), QString());
}

void tst_assistant_widget::class_buttons_switch_and_refresh_pages()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QByteArray bytes = QUuid::createUuid().toByteArray();
    QVERIFY(write_file(tree.path() + "/anchor/second.mp3", bytes));
    QDir::setCurrent(tree.path());
    const QString first = unique_digest();
    const QString second = digest_of(bytes);
    QAssistantWidget window;
    window.show();
    const kodata::KoRespond reply = jbtest::menu_reply(
        { { "one", { { "first", first, "one" } } }, { "two", { { "second", second, "two" } } } });
    QVERIFY(take_reply(window, reply));
    QCOMPARE(cell_digests(page(window, 2)), QStringList { second });
    QWidget *add_button = page(window, 2)->cells()[0]->findChild<QWidget *>("add_comm_btn");
    QVERIFY(add_button && !add_button->isHidden());

    const QList<QClassBtn *> buttons = guide(window)->class_buttons();
    QCOMPARE(buttons.size(), 3);
    for (int i : { 2, 1, 0 }) {
        QTest::mouseClick(buttons[i]->findChild<QPushButton *>(), Qt::LeftButton);
        QCOMPARE(stack(window)->currentIndex(), i);
    }
    // Showing a page refreshes it: the favourites page is rebuilt from the store, and a class
    // page's cell stops offering "add" for an effect that has become a favourite.
    KoLocalDb::instance()->common_audio_table()->add_common(second.toStdString());
    QVERIFY(page(window, 0)->cells().isEmpty());
    QTest::mouseClick(buttons[0]->findChild<QPushButton *>(), Qt::LeftButton);
    QCOMPARE(cell_digests(page(window, 0)), QStringList { second });
    QVERIFY(!add_button->isHidden());
    QTest::mouseClick(buttons[2]->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(add_button->isHidden());
    KoLocalDb::instance()->common_audio_table()->remove_common(second.toStdString());
}

// Offscreen there is no tray: a hidden window could not come back, so it is minimised instead.
void tst_assistant_widget::hiding_without_tray_minimises()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QAssistantWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    emit QAnchorSigBus::instance()->minium_sig(true);
    QVERIFY(window.isVisible());
    QTRY_VERIFY(window.isMinimized());
    emit QAnchorSigBus::instance()->minium_sig(false);
    QVERIFY(window.isVisible());
    QTRY_VERIFY(!window.isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), &window);
}

// The desktop closes the window (Alt+F4, the taskbar) where there is no tray: the program ends,
// since nothing could show a hidden window again and a second start would only find this one.
void tst_assistant_widget::closing_without_tray_ends_the_program()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!qApp->quitOnLastWindowClosed());
    QAssistantWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QObject scope;
    QTimer::singleShot(0, &scope, [&window] { window.close(); });
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void tst_assistant_widget::many_pages_or_classes_keep_the_window_data()
{
    QTest::addColumn<int>("classes");
    QTest::addColumn<int>("effects"); // of each class, each with its file
    QTest::newRow("a class of 2,000 effects") << 1 << 2000;
    QTest::newRow("classes at the limit") << QAssistantWidget::class_pages_limit << 1;
}

// However many pages a class has and however many classes the menu has, the window keeps its
// width and its own controls, and the last class and its last page are reached with the
// buttons shown inside it: choosing the one at the right end brings those beyond into view.
void tst_assistant_widget::many_pages_or_classes_keep_the_window()
{
    QFETCH(int, classes);
    QFETCH(int, effects);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString salt = QUuid::createUuid().toString();
    QVector<MenuClass> menu;
    for (int c = 0; c < classes; ++c) {
        MenuClass listed { QStringLiteral("Class %1").arg(c), {} };
        for (int e = 0; e < effects; ++e) {
            const QByteArray bytes = QStringLiteral("%1 %2 %3").arg(salt).arg(c).arg(e).toUtf8();
            QVERIFY(write_file(tree.path() + QStringLiteral("/anchor/%1/%2.mp3").arg(c).arg(e), bytes));
            listed.effects.append({ QStringLiteral("e%1").arg(e), digest_of(bytes), listed.name });
        }
        menu.append(listed);
    }
    QDir::setCurrent(tree.path());

    QAssistantWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    const int width = window.width();
    QVERIFY(take_reply(window, jbtest::menu_reply(menu)));
    settle();
    QVERIFY2(window_kept(&window, width).isNull(), qPrintable(window_kept(&window, width)));

    const QList<QClassBtn *> buttons = guide(window)->class_buttons();
    QCOMPARE(buttons.size(), 1 + classes);
    for (int step = 0; !buttons.last()->isVisible(); ++step) {
        QVERIFY2(step < buttons.size(), "the last class never comes into view");
        QClassBtn *shown = right_end(buttons);
        QVERIFY(shown && inside(shown, &window));
        QTest::mouseClick(shown->findChild<QPushButton *>(), Qt::LeftButton);
        settle();
        QCOMPARE(stack(window)->currentIndex(), shown->index());
        QVERIFY2(window_kept(&window, width).isNull(), qPrintable(window_kept(&window, width)));
    }
    QVERIFY(inside(buttons.last(), &window));
    QTest::mouseClick(buttons.last()->findChild<QPushButton *>(), Qt::LeftButton);
    settle();
    QCOMPARE(stack(window)->currentIndex(), classes);
    QVERIFY2(window_kept(&window, width).isNull(), qPrintable(window_kept(&window, width)));

    QEffectTableWidget *table = page(window, classes);
    const int cells = table->rows() * table->columns();
    const int pages = (effects + cells - 1) / cells;
    auto *bar = table->findChild<QPageWidget *>(QStringLiteral("page_w"));
    QCOMPARE(bar->page_count(), pages);
    auto dots = [bar] { return bar->findChildren<QPageButton *>(); };
    for (int step = 0; right_end(dots())->page() != pages; ++step) {
        QVERIFY2(step < pages, "the last page never comes into view");
        QPageButton *shown = right_end(dots());
        QVERIFY(inside(shown, &window));
        QTest::mouseClick(shown, Qt::LeftButton);
        settle();
        QCOMPARE(table->cells().size(), cells);
        QVERIFY2(window_kept(&window, width).isNull(), qPrintable(window_kept(&window, width)));
    }
    QPageButton *last = right_end(dots());
    QVERIFY(inside(last, &window));
    QTest::mouseClick(last, Qt::LeftButton);
    settle();
    QVERIFY(last->isChecked());
    QCOMPARE(table->cells().size(), effects - (pages - 1) * cells);
    QStringList listed;
    for (const MenuEffect &effect : menu.last().effects)
        listed << effect.md5;
    for (QEffectButton *cell : table->cells())
        QVERIFY(listed.contains(cell->md5()));
    QVERIFY2(window_kept(&window, width).isNull(), qPrintable(window_kept(&window, width)));
}

void tst_assistant_widget::large_menu_holds_the_window_briefly_data()
{
    QTest::addColumn<int>("classes");
    QTest::addColumn<int>("pages"); // class pages, each with its class button
    const int limit = QAssistantWidget::class_pages_limit;
    // What a real server sends shows whole, as it always did.
    QTest::newRow("5 classes") << 5 << 5;
    QTest::newRow("classes at the limit") << limit << limit;
    QTest::newRow("1,000 classes") << 1000 << limit;
}

// A menu of any number of classes holds the window's thread briefly and builds pages and class
// buttons for the first classes only; every listed effect still counts as listed, so no
// favourite of a later class is dropped.
void tst_assistant_widget::large_menu_holds_the_window_briefly()
{
    QFETCH(int, classes);
    QFETCH(int, pages);
    QVector<MenuClass> menu;
    QStringList listed;
    for (int i = 0; i < classes; ++i) {
        const QString name = QStringLiteral("Class %1").arg(i);
        listed << unique_digest();
        menu.append({ name, { { "effect", listed.last(), name } } });
    }
    const kodata::KoRespond reply = jbtest::menu_reply(menu);

    QAssistantWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool taken = false;
    const qint64 ms = kotest::gui_thread_ms([&] { taken = take_reply(window, reply); });
    QVERIFY(taken);
    qInfo("%d classes: the window's thread held %lld ms", classes, ms);
    QCOMPARE(stack(window)->count(), 1 + pages);
    QCOMPARE(guide(window)->class_buttons().size(), 1 + pages);
    for (const QString &digest : listed)
        QVERIFY(AnchorEffectRegistry::instance()->find(digest.toStdString()));
    QVERIFY2(ms < kotest::gui_stall_bound_ms, qPrintable(QString::number(ms)));
}

void tst_assistant_widget::long_names_hold_the_window_briefly_data()
{
    QTest::addColumn<QString>("character"); // of which the names are made
    QTest::newRow("ASCII") << QStringLiteral("n");
    QTest::newRow("three bytes of UTF-8") << QStringLiteral("音");
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F3B5");
}

// Effect and class names of a million UTF-16 units, three effects and all of them favourites:
// the window's thread is held briefly when the menu comes and at every page switch, since what
// is shown of a name, its tool tip included, is cut, never inside a character. What is stored
// and compared stays whole.
void tst_assistant_widget::long_names_hold_the_window_briefly()
{
    QFETCH(QString, character);
    const int length = 1000000;
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVector<MenuClass> menu;
    QStringList digests;
    for (int i = 0; i < 3; ++i) {
        // Each effect's file lies in the tree, so its class page shows it too.
        const QByteArray bytes = QUuid::createUuid().toByteArray();
        QVERIFY(write_file(tree.path() + QStringLiteral("/anchor/%1.mp3").arg(i), bytes));
        digests << digest_of(bytes);
        const QString name = QString::number(i) + character.repeated(length / character.size());
        menu.append({ name, { { name, digests.last(), name } } });
    }
    const kodata::KoRespond reply = jbtest::menu_reply(menu);
    QDir::setCurrent(tree.path());

    QAssistantWidget window;
    // Stored once the window is built: a window built after an earlier menu drops favourites
    // that the registry does not know yet.
    KoCommonAudioTable *favourites = KoLocalDb::instance()->common_audio_table();
    const auto forget = qScopeGuard([&] {
        for (const QString &digest : digests)
            favourites->remove_common(digest.toStdString());
    });
    for (const QString &digest : digests)
        favourites->add_common(digest.toStdString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The files are read beside the window: what its thread spends on the menu ends once it
    // has taken the scan's answer.
    bool taken = false;
    const qint64 start_ms = kotest::gui_thread_ms([&] { taken = take_reply(window, reply); });
    QVERIFY(taken);
    qInfo("the menu: the window's thread held %lld ms", start_ms);
    QCOMPARE(cell_digests(page(window, 0)), digests);
    const QList<QClassBtn *> buttons = guide(window)->class_buttons();
    QCOMPARE(buttons.size(), 4);
    qint64 longest_ms = start_ms;
    for (int i : { 1, 2, 3, 0 }) {
        const qint64 ms = kotest::gui_thread_ms(
            [&] { QTest::mouseClick(buttons[i]->findChild<QPushButton *>(), Qt::LeftButton); });
        qInfo("page %d: the window's thread held %lld ms", i, ms);
        QCOMPARE(stack(window)->currentIndex(), i);
        longest_ms = qMax(longest_ms, ms);
    }
    QVERIFY2(longest_ms < kotest::gui_stall_bound_ms, qPrintable(QString::number(longest_ms)));

    // Shown from its start, as the tool tip, up to the limit and never inside a character; the
    // registry and the favourites keep the name whole.
    const auto limit = static_cast<int>(ko::shown_text_limit);
    auto shown_start_of = [limit](const QString &shown, const QString &name) {
        const int bytes = shown.toUtf8().size();
        return name.startsWith(shown) && bytes <= limit && bytes > limit - 4
            && !shown.at(shown.size() - 1).isHighSurrogate();
    };
    for (int i = 1; i < 4; ++i) {
        const QPushButton *disc = buttons[i]->findChild<QPushButton *>();
        QVERIFY(shown_start_of(disc->toolTip(), menu[i - 1].name));
    }
    for (QEffectTableWidget *shown : { page(window, 0), page(window, 2) }) {
        for (QEffectButton *cell : shown->cells()) {
            const auto *button = cell->findChild<QPushButton *>("effect_btn");
            QVERIFY(shown_start_of(button->text(), menu[digests.indexOf(cell->md5())].name));
            QCOMPARE(button->toolTip(), button->text());
        }
    }
    QCOMPARE(cell_digests(page(window, 2)), QStringList { digests[1] });
    const auto effect = AnchorEffectRegistry::instance()->find(digests[1].toStdString());
    QCOMPARE(effect->name(), menu[1].name);
    QCOMPARE(favourites->load_all().size(), 3);
}

QTEST_MAIN(tst_assistant_widget)
#include "tst_assistant_widget.moc"
