// Jinglebay's frameless windows on a real X display: where no compositing manager runs, the
// main window's translucent margin must not come out black and what it paints must show
// unchanged; where one runs (a client of the test owning its selection), it keeps the margin.
// The message box paints itself edge to edge and must stay exactly as it was either way. On a
// desktop with a real window manager, a real compositing manager that starts and stops leaves
// what the user arranged round the windows as it was.
#include "AudioTestEnvironment.h"
#include "CompositingWatch.h"
#include "CompositorSwitch.h"
#include "DesktopStandIn.h"
#include "FakeHotkeyBackend.h"
#include "FramelessShape.h"
#include "JbAppSetup.h"
#include "KoHttpClient.h"
#include "ManagedDesktop.h"
#include "ProcessIo.h"
#include "QAnchorSigBus.h"
#include "QAssistantWidget.h"
#include "QWarningWidget.h"
#include "RealPartRequired.h"
#include "ShownWindow.h"
#include "StandInServer.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using compositorswitch::Arrangement;

namespace {

// No colour the program paints: a pixel in it is the desktop showing through.
constexpr QRgb kWallpaper = 0xd0a020;

} // namespace

class tst_jb_frameless_x11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void main_window_without_compositor();
    void message_box_is_whole_either_way();
    void compositor_keeps_the_translucent_margin();
    void shape_of_a_window_far_larger_than_the_screen();
    void window_larger_than_the_screen_is_cut_where_it_shows();
    void switch_keeps_hidden_and_modal_windows_data();
    void switch_keeps_hidden_and_modal_windows();
    void compositor_switch_keeps_the_arrangement_data();
    void compositor_switch_keeps_the_arrangement();

private:
    QWidget *open_main_window();

    // The test's own home folder, taken before the audio set-up points HOME at a folder of its
    // own that goes with the test: screenshots are kept here.
    const QString m_home = QDir::homePath();
    audiotest::AlsaNullDevices m_devices;
    QTemporaryDir m_dir;
    StandInServer m_server;
    std::unique_ptr<ko::platform::FakeHotkeyBackend::Scope> m_hotkeys;
    std::unique_ptr<DesktopStandIn> m_stand_in;
    std::unique_ptr<QAssistantWidget> m_main;
    QPointer<QWarningWidget> m_box;
    // A window manager and a compositing manager, for one test row.
    std::unique_ptr<ManagedDesktop> m_desktop;
    QString m_start_dir;
};

void tst_jb_frameless_x11::initTestCase()
{
    const QString missing = XvfbDisplay::missing_for_application();
    if (!missing.isEmpty())
        KO_REAL_PART_MISSING(missing);
    QVERIFY(m_devices.is_valid());
    QVERIFY(m_dir.isValid());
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
    m_stand_in = std::make_unique<DesktopStandIn>(XvfbDisplay::for_application().display());
    QVERIFY2(m_stand_in->paint_wallpaper(kWallpaper), qPrintable(m_stand_in->error()));
}

void tst_jb_frameless_x11::cleanupTestCase()
{
    m_main.reset();
    QDir::setCurrent(m_start_dir);
    audiotest::run_exit_path();
}

void tst_jb_frameless_x11::cleanup()
{
    // A test that failed half-way may have left the stand-in's selection taken.
    if (m_stand_in)
        m_stand_in->stop_compositor();
    if (m_box)
        m_box->close();
    QTRY_VERIFY(m_box.isNull());
    m_main.reset();
    m_desktop.reset();
}

QWidget *tst_jb_frameless_x11::open_main_window()
{
    m_main = std::make_unique<QAssistantWidget>();
    m_main->move(40, 30);
    m_main->show();
    return ShownWindow::wait_exposed(m_main.get()) ? m_main.get() : nullptr;
}

void tst_jb_frameless_x11::main_window_without_compositor()
{
    QWidget *window = open_main_window();
    QVERIFY(window);
    const QSize form_size = window->size();

    QImage screen;
    const QString fault = ShownWindow::wait_until_cut(window, kWallpaper, &screen);
    // For people to look at: the screen as the test saw it, in the test's own home folder.
    screen.save(QDir(m_home).filePath(QStringLiteral("no-compositor-main-window.png")));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(window->size(), form_size);
    // Cut by its shape alone: the window keeps the translucent visual it was made with.
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    // The resize border is measured from the edge that shows: the panel's.
    QCOMPARE(
        FramelessShape::shown_rect(window), window->findChild<QWidget *>("main_w")->geometry());
}

void tst_jb_frameless_x11::message_box_is_whole_either_way()
{
    for (const bool compositing : { false, true }) {
        if (compositing)
            QVERIFY2(m_stand_in->start_compositor(), qPrintable(m_stand_in->error()));
        QPointer<QWarningWidget> box = QWarningWidget::show_message(
            QStringLiteral("Title"), QStringLiteral("Text"), 3600000);
        box->move(500, 300);
        QVERIFY(ShownWindow::wait_exposed(box));
        const QString fault = ShownWindow::wait_until_cut(box, kWallpaper);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Opaque throughout: no shape, nothing seen through.
        QVERIFY(box->mask().isEmpty());
        box->close();
        QTRY_VERIFY(box.isNull());
        if (compositing)
            QVERIFY2(m_stand_in->stop_compositor(), qPrintable(m_stand_in->error()));
    }
}

void tst_jb_frameless_x11::compositor_keeps_the_translucent_margin()
{
    QVERIFY2(m_stand_in->start_compositor(), qPrintable(m_stand_in->error()));
    QWidget *window = open_main_window();
    QVERIFY(window);
    // The stand-in composites nothing, so the margin the window keeps for a real compositing
    // manager shows as the X server draws it: black.
    const QString fault = ShownWindow::follows_compositor(window, kWallpaper, *m_stand_in);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_jb_frameless_x11::shape_of_a_window_far_larger_than_the_screen()
{
    // As wide as X allows (a notice of megabytes of text once grew a window so) and a few
    // screens tall: rendered whole, every copy of it would take 32767 x 3000 x 4 bytes (375 MiB).
    QAssistantWidget window;
    window.move(40, 30);
    window.resize(32767, 3000);
    QCOMPARE(window.size(), QSize(32767, 3000));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen.width() < 4000 && screen.height() < 3000);

    QVERIFY(kotest::reset_peak_resident());
    const qint64 before = kotest::peak_resident_bytes();
    const QRegion shape = FramelessShape::opaque_region(&window);
    const qint64 rise = before < 0 ? -1 : kotest::peak_resident_bytes() - before;
    // A screenful of pixels is 5 MiB here; the bound leaves room for everything else.
    QVERIFY2(rise >= 0 && rise < 64 * 1024 * 1024,
        qPrintable(QStringLiteral("the peak rose by %1 MiB").arg(rise / (1024 * 1024))));

    // On the screen: the panel's edge cut as for a window of ordinary size (the margin out, the
    // panel in); off it, nothing can show and the window is left whole until it moves there.
    const QRect panel = window.findChild<QWidget *>("main_w")->geometry();
    QVERIFY(panel.width() > 30000);
    QVERIFY(!shape.contains(QPoint(panel.left() - 1, panel.top() + 100)));
    QVERIFY(!shape.contains(QPoint(panel.left() + 100, panel.top() - 1)));
    QVERIFY(shape.contains(QPoint(panel.left() + 100, panel.top() + 100)));
    QVERIFY(shape.contains(QPoint(window.width() - 1, window.height() - 1)));
}

void tst_jb_frameless_x11::window_larger_than_the_screen_is_cut_where_it_shows()
{
    // Only the part on the screen is rendered for the shape: a move that brings the far edges
    // into view must cut them too.
    QWidget *window = open_main_window();
    QVERIFY(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->resize(screen.width() + 1500, screen.height() + 800);
    QString fault = ShownWindow::wait_until_cut(window, kWallpaper);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Its right and bottom edges now lie on the screen, its left and top ones off it.
    window->move(
        screen.right() + 1 - window->width() - 300, screen.bottom() + 1 - window->height() - 200);
    fault = ShownWindow::wait_until_cut(window, kWallpaper);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_jb_frameless_x11::switch_keeps_hidden_and_modal_windows_data()
{
    // The main window hidden to the tray while a compositing manager starts or stops; the
    // application-modal message box open meanwhile.
    QTest::addColumn<bool>("modal_box");
    QTest::newRow("main window, hidden") << false;
    QTest::newRow("message box, open and modal") << true;
}

void tst_jb_frameless_x11::switch_keeps_hidden_and_modal_windows()
{
    QFETCH(bool, modal_box);
    QPointer<QWidget> window;
    if (modal_box) {
        window = QWarningWidget::show_message(
            QStringLiteral("Title"), QStringLiteral("Text"), 3600000);
        window->move(500, 300);
        QVERIFY(ShownWindow::wait_exposed(window));
    } else {
        window = open_main_window();
        QVERIFY(window);
        window->hide();
    }
    const QRect geometry = window->geometry();
    const WId native = window->winId();
    const int depth = ShownWindow::x_depth(window);
    for (const bool compositing : { true, false }) {
        QVERIFY2(compositing ? m_stand_in->start_compositor() : m_stand_in->stop_compositor(),
            qPrintable(m_stand_in->error()));
        QTRY_COMPARE_WITH_TIMEOUT(
            CompositingWatch::instance()->compositing(), compositing, kotest::hang_guard_ms);
        QVERIFY(window);
        // A hidden window stays hidden until it is asked for; an open one stays open and modal.
        QCOMPARE(window->isVisible(), modal_box);
        if (modal_box)
            QCOMPARE(QApplication::activeModalWidget(), window.data());
        window->show();
        QVERIFY(ShownWindow::wait_exposed(window));
        QCOMPARE(window->geometry(), geometry);
        // The one X window it was made with, and its visual, whatever the manager.
        QCOMPARE(window->winId(), native);
        const QString kept = ShownWindow::check_depth(window, depth);
        QVERIFY2(kept.isEmpty(), qPrintable(kept));
        if (!compositing) {
            const QString fault = ShownWindow::wait_until_cut(window, kWallpaper);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        if (!modal_box)
            window->hide();
    }
    if (modal_box) {
        window->close();
        QTRY_VERIFY(window.isNull());
    }
}

void tst_jb_frameless_x11::compositor_switch_keeps_the_arrangement_data()
{
    compositorswitch::add_rows({ QStringLiteral("main window"), QStringLiteral("message box") });
}

void tst_jb_frameless_x11::compositor_switch_keeps_the_arrangement()
{
    QFETCH(QString, which);
    QFETCH(Arrangement, arrangement);
    QFETCH(bool, compositor_at_first);
    const bool message_box = which == QLatin1String("message box");
    m_desktop = std::make_unique<ManagedDesktop>(XvfbDisplay::for_application().display());
    if (!m_desktop->start_window_manager())
        KO_REAL_PART_MISSING(m_desktop->error());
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
    window->move(40, 30);
    QVERIFY(ShownWindow::wait_exposed(window));
    const QString fault = compositorswitch::keeps_arrangement(window, arrangement,
        compositor_at_first, *m_desktop,
        XvfbDisplay::for_application(),
        [](bool compositing) { return CompositingWatch::instance()->compositing() == compositing; });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (message_box)
        QCOMPARE(QApplication::activeModalWidget(), window);
}

KO_XVFB_TEST_MAIN(tst_jb_frameless_x11)
#include "tst_jb_frameless_x11.moc"
