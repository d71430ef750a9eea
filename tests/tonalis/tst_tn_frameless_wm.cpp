// Tonalis's frameless windows on a desktop with a real window manager, while a real compositing
// manager starts and stops: what the user arranged round them stays (another program keeps the
// keyboard, a minimised window stays minimised, a window on another desktop stays there).
#include "CompositingWatch.h"
#include "CompositorSwitch.h"
#include "ManagedDesktop.h"
#include "QTnUserLoginWidget.h"
#include "RealPartRequired.h"
#include "ShownWindow.h"
#include "StandInServer.h"
#include "TnAppSetup.h"
#include "TnMessageBoxWidget.h"
#include "TnSearchWidget.h"
#include "TonalisTestSupport.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using compositorswitch::Arrangement;

// Test class whose window manager lives for the whole run, while each row builds its own window
// through open and cleanup tears it down again.
class tst_tn_frameless_wm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void compositor_switch_keeps_the_arrangement_data();
    void compositor_switch_keeps_the_arrangement();

private:
    // Builds the window the row names and shows it.
    QWidget *open(const QString &which);

    // Folder given to open_tonal_client as the client's data path; initTestCase checks that it was
    // created.
    QTemporaryDir m_dir;
    // HTTP server the client is pointed at through base_url, with canned answers for commands 6008
    // and 6102.
    StandInServer m_server;
    // Window manager on the application's Xvfb display, made once in initTestCase and released in
    // cleanupTestCase; each row has it start and stop a compositing manager.
    std::unique_ptr<ManagedDesktop> m_desktop;
    // Made only for the main window, before the TnSearchWidget, with an empty tray; cleanup resets
    // it after m_main.
    std::unique_ptr<ScopedDesktop> m_players;
    std::unique_ptr<QTnUserLoginWidget> m_login;
    std::unique_ptr<TnSearchWidget> m_main;
    // A QPointer, not an owner: cleanup closes the box and then waits until the pointer turns
    // null, that is until the box has been destroyed.
    QPointer<TnMessageBoxWidget> m_box;
};

void tst_tn_frameless_wm::initTestCase()
{
    // An empty string means the application's X display is usable; otherwise the missing part is
    // reported through KO_REAL_PART_MISSING.
    const QString missing = XvfbDisplay::missing_for_application();
    if (!missing.isEmpty())
        KO_REAL_PART_MISSING(missing);
    QVERIFY(m_dir.isValid());
    tn_setup_application(*qApp);
    // The main window asks for notices once, the login window for its form: answers that leave
    // both as they open.
    QVERIFY2(m_server.start(QJsonObject { { "commands",
                 QJsonObject { { "6008", QJsonObject { { "respond", "err: ERROR_OK cmd: 6008" } } },
                     { "6102", QJsonObject { { "respond", "err: ERROR_UNKNOW cmd: 6102" } } } } } }),
        qPrintable(m_server.error()));
    // The client must point at the server before open builds any window, so the requests those
    // windows send get the answers set above.
    QVERIFY(open_tonal_client(m_dir.path(), m_server.base_url()));
    m_desktop = std::make_unique<ManagedDesktop>(XvfbDisplay::for_application().display());
    // No arrangement can be made without a window manager, so a failed start is reported as a
    // missing part rather than a failure.
    if (!m_desktop->start_window_manager())
        KO_REAL_PART_MISSING(m_desktop->error());
}

void tst_tn_frameless_wm::cleanupTestCase()
{
    // Released here, after the last row's cleanup has destroyed every window.
    m_desktop.reset();
}

void tst_tn_frameless_wm::cleanup()
{
    // A test that failed half-way may have left the compositing manager running.
    if (m_desktop && m_desktop->compositor_running())
        m_desktop->stop_compositor();
    if (m_box)
        m_box->close();
    // If no box was opened the pointer is already null and this passes at once; otherwise it waits
    // for the deferred deletion after close.
    QTRY_VERIFY(m_box.isNull());
    m_login.reset();
    // The search widget goes before the ScopedDesktop it was built with.
    m_main.reset();
    m_players.reset();
}

QWidget *tst_tn_frameless_wm::open(const QString &which)
{
    QWidget *window = nullptr;
    // Matches the names used in the data rows; any other text, "main window" among them, builds
    // the main window.
    if (which == QLatin1String("message box")) {
        m_box = TnMessageBoxWidget::error_box();
        m_box->set_title_text(QStringLiteral("Title"));
        m_box->set_detail_text(QStringLiteral("Detail"));
        window = m_box;
    } else if (which == QLatin1String("login window")) {
        m_login = std::make_unique<QTnUserLoginWidget>();
        window = m_login.get();
    } else {
        m_players = std::make_unique<ScopedDesktop>();
        m_players->desktop.setTray(QVector<ko::platform::TrayButton>());
        m_main = std::make_unique<TnSearchWidget>();
        window = m_main.get();
    }
    // A fixed place, so every row starts its window at the same spot.
    window->move(40, 30);
    window->show();
    // Null when the window is never exposed, which the caller's QVERIFY turns into a failure.
    return ShownWindow::wait_exposed(window) ? window : nullptr;
}

void tst_tn_frameless_wm::compositor_switch_keeps_the_arrangement_data()
{
    // Two orders, three arrangements and three windows give 18 rows, each named by window,
    // arrangement name and order joined by commas.
    QTest::addColumn<QString>("which");
    QTest::addColumn<Arrangement>("arrangement");
    QTest::addColumn<bool>("compositor_at_first");
    // true runs the compositing manager first and then stops and restarts it; false starts it and
    // then stops it, as the row name states.
    for (const bool at_first : { false, true }) {
        const QString order = at_first ? QStringLiteral("compositor stops, starts")
                                       : QStringLiteral("compositor starts, stops");
        for (const Arrangement arrangement :
            { Arrangement::FocusElsewhere, Arrangement::Minimised, Arrangement::OtherDesktop }) {
            for (const char *which : { "login window", "main window", "message box" }) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(QLatin1String(which),
                                                 compositorswitch::name(arrangement), order)))
                    << QString::fromLatin1(which) << arrangement << at_first;
            }
        }
    }
}

void tst_tn_frameless_wm::compositor_switch_keeps_the_arrangement()
{
    QFETCH(QString, which);
    QFETCH(Arrangement, arrangement);
    QFETCH(bool, compositor_at_first);
    QWidget *window = open(which);
    QVERIFY(window);
    // An empty result means the arrangement held; otherwise it describes what changed. The lambda
    // is true when the application's CompositingWatch reports the state it is given.
    const QString fault = compositorswitch::keeps_arrangement(window, arrangement,
        compositor_at_first, *m_desktop,
        XvfbDisplay::for_application(),
        [](bool compositing) { return CompositingWatch::instance()->compositing() == compositing; });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

KO_XVFB_TEST_MAIN(tst_tn_frameless_wm)
#include "tst_tn_frameless_wm.moc"
