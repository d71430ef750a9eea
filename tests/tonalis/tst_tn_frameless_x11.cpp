// Tonalis's frameless windows on a real X display: where no compositing manager runs, their
// translucent margin must not come out black, and what they paint must show unchanged; where
// one runs (a client of the test owning its selection), they keep the margin. On a desktop with
// a real window manager, a real compositing manager that starts and stops leaves what the user
// arranged round the windows as it was.
#include "CompositingWatch.h"
#include "CompositorSwitch.h"
#include "DesktopStandIn.h"
#include "ManagedDesktop.h"
#include "QTnUserLoginWidget.h"
#include "RealPartRequired.h"
#include "ShownWindow.h"
#include "StandInServer.h"
#include "TestWaits.h"
#include "TnAppSetup.h"
#include "TnMessageBoxWidget.h"
#include "TnSearchWidget.h"
#include "TonalisTestSupport.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using compositorswitch::Arrangement;

namespace {

// No colour either program paints: a pixel in it is the desktop showing through.
constexpr QRgb kWallpaper = 0xd0a020;

} // namespace

class tst_tn_frameless_x11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void no_black_band_without_compositor_data();
    void no_black_band_without_compositor();
    void compositor_keeps_the_translucent_margin_data();
    void compositor_keeps_the_translucent_margin();
    void compositor_switch_keeps_the_arrangement_data();
    void compositor_switch_keeps_the_arrangement();

private:
    void add_windows();
    // Builds the window the row names and shows it at a fixed place on the screen.
    QWidget *open(const QString &which);

    QTemporaryDir m_dir;
    StandInServer m_server;
    std::unique_ptr<DesktopStandIn> m_stand_in;
    std::unique_ptr<ScopedDesktop> m_desktop;
    std::unique_ptr<TnSearchWidget> m_main;
    std::unique_ptr<QTnUserLoginWidget> m_login;
    QPointer<TnMessageBoxWidget> m_box;
    // A window manager and a compositing manager, for one test row.
    std::unique_ptr<ManagedDesktop> m_managed;
};

void tst_tn_frameless_x11::initTestCase()
{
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
    QVERIFY(open_tonal_client(m_dir.path(), m_server.base_url()));
    m_stand_in = std::make_unique<DesktopStandIn>(XvfbDisplay::for_application().display());
    QVERIFY2(m_stand_in->paint_wallpaper(kWallpaper), qPrintable(m_stand_in->error()));
}

void tst_tn_frameless_x11::cleanup()
{
    // A test that failed half-way may have left the stand-in's selection taken.
    if (m_stand_in)
        m_stand_in->stop_compositor();
    if (m_box)
        m_box->close();
    QTRY_VERIFY(m_box.isNull());
    m_main.reset();
    m_login.reset();
    m_desktop.reset();
    m_managed.reset();
}

void tst_tn_frameless_x11::add_windows()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("message box") << QStringLiteral("message box");
    QTest::newRow("main window") << QStringLiteral("main window");
}

QWidget *tst_tn_frameless_x11::open(const QString &which)
{
    QWidget *window = nullptr;
    if (which == QLatin1String("message box")) {
        m_box = TnMessageBoxWidget::error_box();
        m_box->set_title_text(QStringLiteral("Title"));
        m_box->set_detail_text(QStringLiteral("Detail"));
        window = m_box;
    } else if (which == QLatin1String("login window")) {
        m_login = std::make_unique<QTnUserLoginWidget>();
        window = m_login.get();
    } else {
        m_desktop = std::make_unique<ScopedDesktop>();
        m_desktop->desktop.setTray(QVector<ko::platform::TrayButton>());
        m_main = std::make_unique<TnSearchWidget>();
        window = m_main.get();
    }
    window->move(40, 30);
    window->show();
    return ShownWindow::wait_exposed(window) ? window : nullptr;
}

void tst_tn_frameless_x11::no_black_band_without_compositor_data()
{
    add_windows();
}

void tst_tn_frameless_x11::no_black_band_without_compositor()
{
    QFETCH(QString, which);
    QWidget *window = open(which);
    QVERIFY(window);
    const QSize form_size = window->size();

    QImage screen;
    const QString fault = ShownWindow::wait_until_cut(window, kWallpaper, &screen);
    // For people to look at: the screen as the test saw it, in the test's own home folder.
    screen.save(QDir::home().filePath(
        QStringLiteral("no-compositor-%1.png")
            .arg(QString(which).replace(QLatin1Char(' '), QLatin1Char('-')))));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Nothing of the window moved or changed size, and it is cut by its shape alone: it keeps
    // the translucent visual it was made with.
    QCOMPARE(window->size(), form_size);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
}

void tst_tn_frameless_x11::compositor_keeps_the_translucent_margin_data()
{
    add_windows();
}

void tst_tn_frameless_x11::compositor_keeps_the_translucent_margin()
{
    QFETCH(QString, which);
    QVERIFY2(m_stand_in->start_compositor(), qPrintable(m_stand_in->error()));
    QWidget *window = open(which);
    QVERIFY(window);

    // As the window is for a real compositing manager: whole, its effects on. The stand-in
    // composites nothing, so its translucent margin shows as the X server draws it: black.
    const QString fault = ShownWindow::follows_compositor(window, kWallpaper, *m_stand_in);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_tn_frameless_x11::compositor_switch_keeps_the_arrangement_data()
{
    compositorswitch::add_rows({ QStringLiteral("login window"), QStringLiteral("main window"),
        QStringLiteral("message box") });
}

void tst_tn_frameless_x11::compositor_switch_keeps_the_arrangement()
{
    QFETCH(QString, which);
    QFETCH(Arrangement, arrangement);
    QFETCH(bool, compositor_at_first);
    m_managed = std::make_unique<ManagedDesktop>(XvfbDisplay::for_application().display());
    if (!m_managed->start_window_manager())
        KO_REAL_PART_MISSING(m_managed->error());
    QWidget *window = open(which);
    QVERIFY(window);
    const QString fault = compositorswitch::keeps_arrangement(window, arrangement,
        compositor_at_first, *m_managed,
        XvfbDisplay::for_application(),
        [](bool compositing) { return CompositingWatch::instance()->compositing() == compositing; });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

KO_XVFB_TEST_MAIN(tst_tn_frameless_x11)
#include "tst_tn_frameless_x11.moc"
