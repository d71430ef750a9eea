// Jinglebay's frameless windows on a desktop with a real window manager, while a real compositing
// manager starts and stops: what the user arranged round them stays (another program keeps the
// keyboard, a minimised window stays minimised, a window on another desktop stays there).
#include "AudioTestEnvironment.h"
#include "CompositingWatch.h"
#include "CompositorSwitch.h"
#include "FakeHotkeyBackend.h"
#include "JbAppSetup.h"
#include "KoHttpClient.h"
#include "ManagedDesktop.h"
#include "QAnchorSigBus.h"
#include "QAssistantWidget.h"
#include "QWarningWidget.h"
#include "RealPartRequired.h"
#include "ShownWindow.h"
#include "StandInServer.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using compositorswitch::Arrangement;

class tst_jb_frameless_wm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void compositor_switch_keeps_the_arrangement_data();
    void compositor_switch_keeps_the_arrangement();

private:
    audiotest::AlsaNullDevices m_devices;
    QTemporaryDir m_dir;
    StandInServer m_server;
    std::unique_ptr<ko::platform::FakeHotkeyBackend::Scope> m_hotkeys;
    std::unique_ptr<ManagedDesktop> m_desktop;
    std::unique_ptr<QAssistantWidget> m_main;
    // Becomes null once the box is deleted, which lets cleanup() wait for that.
    QPointer<QWarningWidget> m_box;
    QString m_start_dir;
};

void tst_jb_frameless_wm::initTestCase()
{
    const QString missing = XvfbDisplay::missing_for_application();
    if (!missing.isEmpty())
        KO_REAL_PART_MISSING(missing);
    QVERIFY(m_devices.is_valid());
    QVERIFY(m_dir.isValid());
    // Taken before set-up so that cleanupTestCase() can restore it.
    m_start_dir = QDir::currentPath();
    audiotest::use_store_in(m_dir.path());
    jb_setup_application(*qApp);
    m_hotkeys = std::make_unique<ko::platform::FakeHotkeyBackend::Scope>();
    // The menu request stays unanswered: the window keeps the look it opens with.
    QVERIFY2(m_server.start(QJsonObject { { "commands",
                 QJsonObject { { "7002", QJsonObject { { "delay_ms", 3600000 } } } } } }),
        qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    KoHttpClient::instance()->set_request_timeout(3600000);
    QAnchorSigBus::instance();
    // One desktop and window manager for the whole case; a manager that does not start ends the
    // case with its error.
    m_desktop = std::make_unique<ManagedDesktop>(XvfbDisplay::for_application().display());
    if (!m_desktop->start_window_manager())
        KO_REAL_PART_MISSING(m_desktop->error());
}

void tst_jb_frameless_wm::cleanupTestCase()
{
    // The main window goes before the desktop it was shown on.
    m_main.reset();
    m_desktop.reset();
    QDir::setCurrent(m_start_dir);
    audiotest::run_exit_path();
}

void tst_jb_frameless_wm::cleanup()
{
    // A test that failed half-way may have left the compositing manager running.
    if (m_desktop && m_desktop->compositor_running())
        m_desktop->stop_compositor();
    // Closing alone does not end the box: the wait below fails unless the box is also deleted.
    if (m_box)
        m_box->close();
    QTRY_VERIFY(m_box.isNull());
    m_main.reset();
}

void tst_jb_frameless_wm::compositor_switch_keeps_the_arrangement_data()
{
    QTest::addColumn<bool>("message_box");
    QTest::addColumn<Arrangement>("arrangement");
    QTest::addColumn<bool>("compositor_at_first");
    // Two orders, three arrangements and two windows make twelve rows, named like "message box,
    // <arrangement>, compositor stops, starts".
    for (const bool at_first : { false, true }) {
        const QString order = at_first ? QStringLiteral("compositor stops, starts")
                                       : QStringLiteral("compositor starts, stops");
        for (const Arrangement arrangement :
            { Arrangement::FocusElsewhere, Arrangement::Minimised, Arrangement::OtherDesktop }) {
            for (const bool box : { false, true }) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(box ? "message box" : "main window",
                                                 compositorswitch::name(arrangement), order)))
                    << box << arrangement << at_first;
            }
        }
    }
}

void tst_jb_frameless_wm::compositor_switch_keeps_the_arrangement()
{
    QFETCH(bool, message_box);
    QFETCH(Arrangement, arrangement);
    QFETCH(bool, compositor_at_first);
    // The box is kept in m_box and the main window in m_main, so cleanup() closes or drops either
    // one even when a check below fails half-way.
    QWidget *window = nullptr;
    if (message_box) {
        m_box = QWarningWidget::show_message(
            QStringLiteral("Title"), QStringLiteral("Text"), 3600000);
        window = m_box;
    } else {
        m_main = std::make_unique<QAssistantWidget>();
        window = m_main.get();
        window->show();
    }
    // Placed before the wait, so the window is exposed where it will stay for the switch.
    window->move(40, 30);
    QVERIFY(ShownWindow::wait_exposed(window));
    // The callback reports whether the application's own watch agrees with the state the
    // compositing manager was put in; an empty string means the arrangement held.
    const QString fault = compositorswitch::keeps_arrangement(window, arrangement,
        compositor_at_first, *m_desktop,
        XvfbDisplay::for_application(),
        [](bool compositing) { return CompositingWatch::instance()->compositing() == compositing; });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // After the switches the box must still be the modal window the application routes input to.
    if (message_box)
        QCOMPARE(QApplication::activeModalWidget(), window);
}

KO_XVFB_TEST_MAIN(tst_jb_frameless_wm)
#include "tst_jb_frameless_wm.moc"
