// The tray menu: the density switch acts only in automatic mode, one about box at a time, and
// quitting forgets the signed-in user in the store and in the running jar.
#include "Desktop.h"
#include "DesktopConstants.h"
#include "KoCookiesTable.h"
#include "KoHttpClient.h"
#include "KoTonalClientPolicy.h"
#include "PictureContrast.h"
#include "QKoHttpCookie.h"
#include "SimulatedDesktop.h"
#include "StoreTestSupport.h"
#include "TnAppSetup.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"
#include "TnPluginControl.h"
#include "TnTrayMenu.h"
#include "TnTrayWidget.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using ko::platform::SimulatedDesktop;

// The tests share one store, one simulated desktop and one tray for the whole run, so each test
// that changes shared state puts it back for the tests after it.
class TestTonalTray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void menu_and_icon();
    void pictures_read_on_their_background_data();
    void pictures_read_on_their_background();
    void density_switch_only_in_automatic_mode();
    void one_about_box_at_a_time();
    void quit_forgets_the_user_and_ends_the_loop();
    void quit_under_a_lock_signs_out_at_the_next_start_data();
    void quit_under_a_lock_signs_out_at_the_next_start();

private:
    // Runs the real loop until the tray's "退出" ends it; its exit code, or -1 on a hang.
    int quit_by_the_menu();
    QAction *action(const QString &text) const;
    // The first click point the controller posts for a key, as (x, y).
    QPoint first_click();

    QTemporaryDir m_dir;
    SimulatedDesktop m_desktop;
    KoTonalClientPolicy *m_policy = nullptr;
    std::unique_ptr<TnTrayWidget> m_tray;
};

void TestTonalTray::initTestCase()
{
    Q_INIT_RESOURCE(Tonalis);
    QVERIFY(m_dir.isValid());
    // The simulated desktop is installed before the tray and the plug-in controller are made, so
    // every window message they post lands in its journal.
    ko::platform::setDesktop(&m_desktop);
    TnLocalDb::instance()->set_path(m_dir.filePath(QStringLiteral("tn.db")).toStdString());
    QVERIFY(TnLocalDb::instance()->open());
    auto policy = std::make_unique<KoTonalClientPolicy>();
    m_policy = policy.get();
    // use_policy takes ownership of the policy; m_policy keeps a plain pointer to it so the tests
    // can reach its cookie jar.
    QVERIFY(KoHttpClient::use_policy(std::move(policy)));
    KoHttpClient::instance();
    m_tray = std::make_unique<TnTrayWidget>();
}

void TestTonalTray::cleanupTestCase()
{
    // The tray goes first, while the simulated desktop is still installed; the global pointer is
    // then cleared before m_desktop itself is destroyed with the test object.
    m_tray.reset();
    ko::platform::setDesktop(nullptr);
}

// Returns the first menu entry whose text matches, or null; callers use the result without
// checking it.
QAction *TestTonalTray::action(const QString &text) const
{
    for (QAction *candidate : m_tray->tray_menu()->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QPoint TestTonalTray::first_click()
{
    // Clearing the journal first means only the messages posted by this key change are searched.
    m_desktop.clearJournal();
    TnPluginControl::instance()->update_key_string(QStringLiteral("C Major"));
    for (const SimulatedDesktop::JournalEntry &entry : m_desktop.journal()) {
        // lparam packs the click point: x in the low 16 bits, y in the next 16.
        if (entry.message == ko::platform::WM_LBUTTONDOWN)
            return QPoint(static_cast<int>(entry.lparam & 0xFFFF),
                static_cast<int>((entry.lparam >> 16) & 0xFFFF));
    }
    // (-1, -1) when no button-down was posted at all.
    return QPoint(-1, -1);
}

void TestTonalTray::menu_and_icon()
{
    QVERIFY(m_tray->isVisible());
    QVERIFY(!m_tray->icon().isNull());
    QCOMPARE(m_tray->toolTip(), QString());
    QCOMPARE(m_tray->contextMenu(), m_tray->tray_menu());
    TnTrayMenu *menu = m_tray->tray_menu();
    QVERIFY(menu->toolTipsVisible());
    QCOMPARE(menu->toolTipDuration(), 1000);
    QStringList texts;
    for (QAction *entry : menu->actions()) {
        texts << entry->text();
        QVERIFY(!entry->icon().isNull());
    }
    QCOMPARE(texts, QStringList({ "电音失效", "关于", "退出" }));
    QCOMPARE(
        action(QStringLiteral("电音失效"))->toolTip(), QStringLiteral("自动电音无效，请点击我"));

    // Activating the icon does nothing: no box, no quit.
    emit m_tray->activated(QSystemTrayIcon::DoubleClick);
    emit m_tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!menu->about_box());
}

void TestTonalTray::pictures_read_on_their_background_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QColor>("background");
    // The menu's pictures on the menu as the program's style sheet draws it.
    qApp->setStyleSheet(tn_style_sheet());
    const auto unstyled = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    TnTrayMenu *menu = m_tray->tray_menu();
    // The menu's background is taken as its most frequent pixel colour in a grab of the styled
    // menu.
    const QColor background = picturecontrast::most_frequent_colour(menu->grab().toImage());
    QCOMPARE(background, QColor(0x2F, 0x45, 0x5E));
    // One row per menu entry at 16×16, then the tray icon at 32×32 against both black and white.
    for (QAction *entry : menu->actions())
        QTest::addRow("%s on the menu", qPrintable(entry->text()))
            << entry->icon().pixmap(16, 16).toImage() << background;
    // The desktop's panel may be dark or light.
    const QImage icon = m_tray->icon().pixmap(32, 32).toImage();
    QTest::newRow("tray icon on a dark panel") << icon << QColor(Qt::black);
    QTest::newRow("tray icon on a light panel") << icon << QColor(Qt::white);
}

void TestTonalTray::pictures_read_on_their_background()
{
    QFETCH(QImage, picture);
    QFETCH(QColor, background);
    // An empty string means the picture reads on the background; otherwise it holds the reason it
    // does not.
    const QString fault = picturecontrast::reads_on(picture, background);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestTonalTray::density_switch_only_in_automatic_mode()
{
    // A type-1 plug-in on a screen of density 144 (factor 1.5).
    m_desktop.setLogicalDpi(144);
    ko::platform::WindowEntry plugin;
    plugin.class_name = QStringLiteral("AT5PluginWnd");
    QVERIFY(m_desktop.addWindow(plugin) != ko::platform::NO_WINDOW);
    TnPluginControl *control = TnPluginControl::instance();
    QAction *dpi = action(QStringLiteral("电音失效"));

    // With automatic mode off the trigger is ignored, so once automatic mode is back on the click
    // is still scaled: 213 and 199 are 142 and 133 times 1.5, with the half dropped from 199.5.
    control->set_auto_mode(false);
    dpi->trigger();
    control->set_auto_mode(true);
    QCOMPARE(first_click(), QPoint(213, 199)); // still scaled

    // In automatic mode each trigger flips between scaled and unscaled points; four flips bring it
    // back to the scaled start.
    dpi->trigger();
    QCOMPARE(first_click(), QPoint(142, 133));
    dpi->trigger();
    QCOMPARE(first_click(), QPoint(213, 199));
    dpi->trigger();
    QCOMPARE(first_click(), QPoint(142, 133));
    // Back to the start state for the tests after this one.
    dpi->trigger();
    control->set_auto_mode(false);
}

void TestTonalTray::one_about_box_at_a_time()
{
    TnTrayMenu *menu = m_tray->tray_menu();
    QAction *about = action(QStringLiteral("关于"));
    about->trigger();
    // A QPointer, so the test can see when the box is finally deleted after close.
    QPointer<TnMessageBoxWidget> box = menu->about_box();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->kind(), 2);
    QCOMPARE(
        box->findChild<QLabel *>("warn_title_label")->text(), QStringLiteral("柯朵坊调门精灵"));
    QCOMPARE(box->findChild<QLabel *>("warn_detail_label")->text(),
        QStringLiteral("柯朵坊调门精灵 1.1.7"));

    // A second trigger while the box is open brings back the same box, and exactly one visible
    // message box remains among the top-level widgets.
    about->trigger();
    QCOMPARE(menu->about_box(), box.data());
    int boxes = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        boxes += qobject_cast<TnMessageBoxWidget *>(widget) && widget->isVisible() ? 1 : 0;
    QCOMPARE(boxes, 1);

    box->close();
    // about_box is null as soon as the box closes, though the widget itself is deleted later,
    // which is why the pointer is polled with QTRY.
    QVERIFY(!menu->about_box());
    QTRY_VERIFY(box.isNull());
    about->trigger();
    QVERIFY(menu->about_box());
    QVERIFY(menu->about_box()->isVisible());
    menu->about_box()->close();
}

void TestTonalTray::quit_forgets_the_user_and_ends_the_loop()
{
    QNetworkCookie cookie("Session-Id", "s");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTime().addDays(1));
    QKoHttpCookie *jar = m_policy->cookie_jar();
    // Inserting then saving puts the session in both the running jar and the store before the
    // quit.
    QVERIFY(jar->insertCookie(cookie));
    jar->save_cookies();
    const QString db = m_dir.filePath(QStringLiteral("tn.db"));
    QCOMPARE(query_text(db, QStringLiteral("select count(*) from cookies")), QStringLiteral("1"));
    QVERIFY(jar->is_login());

    QCOMPARE(quit_by_the_menu(), 0);
    QCOMPARE(query_text(db, QStringLiteral("select count(*) from cookies")), QStringLiteral("0"));
    QVERIFY(jar->cookiesForUrl(QUrl(QStringLiteral("https://127.0.0.1/api"))).isEmpty());
    QVERIFY(!jar->is_login());
}

int TestTonalTray::quit_by_the_menu()
{
    // A zero delay makes the trigger fire only after exec below has started the loop that the quit
    // must end.
    QTimer::singleShot(0, action(QStringLiteral("退出")), &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timed_out = false;
    connect(&watchdog, &QTimer::timeout, [&timed_out] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    // After 10 s the watchdog ends the loop with 1 and marks a hang, reported as -1.
    watchdog.start(10000);
    const int code = QApplication::exec();
    return timed_out ? -1 : code;
}

void TestTonalTray::quit_under_a_lock_signs_out_at_the_next_start_data()
{
    QTest::addColumn<bool>("still_read");
    // The second row keeps a shared reader on the file through the next start, so the sign-out
    // cannot be finished then.
    QTest::newRow("lock gone by the next start") << false;
    QTest::newRow("another program still reads") << true;
}

// Another program holds tn.db when the user quits from the tray, so the cookies cannot be
// deleted: the next start must not find the user signed in.
void TestTonalTray::quit_under_a_lock_signs_out_at_the_next_start()
{
    QFETCH(bool, still_read);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("tn.db"));
    TnLocalDb *store = TnLocalDb::instance();
    // Whatever happens, the singleton is pointed back at the shared store and reopened for the
    // tests after this one.
    const auto back = qScopeGuard([this] {
        TnLocalDb::instance()->set_path(m_dir.filePath(QStringLiteral("tn.db")).toStdString());
        TnLocalDb::instance()->open();
    });
    store->set_path(db.toStdString());
    QVERIFY(store->open());
    QNetworkCookie cookie("Session-Id", "s");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTime().addDays(1));
    store->cookies_table()->save_cookie(cookie);
    QCOMPARE(query_text(db, QStringLiteral("select count(*) from cookies")), QStringLiteral("1"));

    ExclusiveLockProcess lock;
    // With the file held, the quit's delete cannot land; the row is still there once the lock
    // goes.
    KO_HOLD_STORE(lock, lock, db);
    QCOMPARE(quit_by_the_menu(), 0);
    // The process ends here: what it kept goes with it.
    store->close();
    QVERIFY(lock.release());
    QCOMPARE(query_text(db, QStringLiteral("select count(*) from cookies")), QStringLiteral("1"));

    ExclusiveLockProcess reader;
    if (still_read)
        KO_HOLD_STORE(reader, lock_shared, db);
    TnLocalDb next;
    next.set_path(db.toStdString());
    QVERIFY(next.open());
    // Even with the row on disk, the next start's jar must show no sign-in and no cookie.
    QKoHttpCookie jar(nullptr, next.cookies_table());
    QVERIFY(!jar.is_login());
    QVERIFY(jar.cookiesForUrl(QUrl(QStringLiteral("https://127.0.0.1/api"))).isEmpty());
    if (still_read)
        QVERIFY(reader.release());
    // Polled, because the leftover rows and the marker may go only once no other program holds the
    // file.
    QTRY_COMPARE(
        query_text(db, QStringLiteral("select count(*) from cookies")), QStringLiteral("0"));
    QTRY_VERIFY(!QFile::exists(db + QStringLiteral(".signed-out")));
}

QTEST_MAIN(TestTonalTray)
#include "tst_tonal_tray.moc"
