/*
 * Drives the status strip and the developer window as real offscreen widgets against the simulated
 * desktop, using the one process-wide plug-in controller shared by every test function. init
 * builds a fresh desktop and strip and stops the controller's timers, so detections come from
 * detect() calls; cleanup destroys the strip, restores any host the controller hid, then drops the
 * desktop. Because the controller outlives each test, its automatic mode carries into the next
 * test unless a test resets it.
 */
#include "DebugWidget.h"
#include "KoDataBus.h"
#include "StdoutCapture.h"
#include "TnAutoContrlWidget.h"
#include "TnPluginControl.h"
#include "TonalisTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

using ko::platform::SimulatedDesktop;
using ko::platform::WindowEntry;
using ko::platform::WindowId;

namespace {

// Leaves the id to the desktop and returns the one it assigns.
WindowId add(
    SimulatedDesktop &desktop, const QString &class_name, WindowId parent = ko::platform::NO_WINDOW)
{
    WindowEntry window;
    window.pid = 300;
    window.class_name = class_name;
    return desktop.addWindow(window, parent);
}

} // namespace

// The status strip and the developer window as real widgets, offscreen, driving the plug-in
// controller against the simulated desktop.
class TestPluginStrip : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void strip_follows_detections();
    void hides_and_restores_the_host();
    void style_sheet_paints_the_strip();
    void developer_window();

private:
    // One detection of the process-wide controller, announced to the strip.
    void detect();
    QCheckBox *auto_box() const { return m_strip->findChild<QCheckBox *>("auto_checkbox"); }
    QCheckBox *hide_box() const { return m_strip->findChild<QCheckBox *>("hide_checkbox"); }
    QLabel *status() const { return m_strip->findChild<QLabel *>("available_label"); }
    // A host program with the plug-in two levels down; returns the host.
    WindowId add_host_with_plugin(const QString &plugin_class);

    std::unique_ptr<ScopedDesktop> m_desktop;
    std::unique_ptr<TnAutoContrlWidget> m_strip;
    SimulatedDesktop &desktop() { return m_desktop->desktop; }
    WindowId m_plugin = 0;
};

void TestPluginStrip::initTestCase()
{
    // Registers the Tonalis resources, so the status images and app.css load from their :/Tonalis
    // paths.
    Q_INIT_RESOURCE(Tonalis);
}

void TestPluginStrip::init()
{
    m_desktop = std::make_unique<ScopedDesktop>();
    m_strip = std::make_unique<TnAutoContrlWidget>();
    // The controller is process-wide and outlives each test; stopping its timers makes detect()
    // the source of detections.
    for (QTimer *timer : TnPluginControl::instance()->findChildren<QTimer *>())
        timer->stop();
    m_strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_strip.get()));
}

void TestPluginStrip::cleanup()
{
    // The hidden host is restored while the desktop still exists, and before the next test, so no
    // test starts with a host left hidden.
    m_strip.reset();
    TnPluginControl::instance()->restore_hidden_plugin();
    m_desktop.reset();
}

void TestPluginStrip::detect()
{
    // invokeMethod runs the slot directly on this thread, so the tests read the strip right after
    // it.
    QVERIFY(QMetaObject::invokeMethod(TnPluginControl::instance(), "dect_plugin"));
}

WindowId TestPluginStrip::add_host_with_plugin(const QString &plugin_class)
{
    const WindowId host = add(desktop(), QStringLiteral("HostMainWindow"));
    // The plug-in is the child of a Frame under the host; m_plugin keeps it so a test can remove
    // it.
    m_plugin = add(desktop(), plugin_class, add(desktop(), QStringLiteral("Frame"), host));
    return host;
}

void TestPluginStrip::strip_follows_detections()
{
    TnPluginControl *control = TnPluginControl::instance();
    const QString absent = QStringLiteral("未检测到《电音》插件");
    const QString disabled_image
        = QStringLiteral("image:url(:/Tonalis/Resources/img/status_disable.png);");
    const QString enabled_image
        = QStringLiteral("image:url(:/Tonalis/Resources/img/status_enable.png);");
    // Before any detection the box shows the absence text and both boxes are disabled.
    QCOMPARE(auto_box()->text(), absent);
    QVERIFY(!auto_box()->isEnabled());
    QVERIFY(!hide_box()->isEnabled());
    QCOMPARE(status()->styleSheet(), disabled_image);
    QVERIFY(!control->auto_mode());

    add_host_with_plugin(QStringLiteral("ATEvoPluginWndClass"));
    detect();
    // The box text is a fixed prefix and the detected plug-in's short name, here 6 for the EVO
    // class; detection alone leaves automatic mode off.
    QCOMPARE(auto_box()->text(), QStringLiteral("自动电音6"));
    QVERIFY(auto_box()->isEnabled());
    QVERIFY(hide_box()->isEnabled());
    QCOMPARE(status()->styleSheet(), enabled_image);
    QVERIFY(!control->auto_mode());

    QTest::mouseClick(auto_box(), Qt::LeftButton);
    QVERIFY(auto_box()->isChecked());
    QVERIFY(control->auto_mode());

    // Gone: automatic mode off, but the box stays checked ...
    desktop().removeWindow(m_plugin);
    detect();
    QCOMPARE(auto_box()->text(), absent);
    QVERIFY(!auto_box()->isEnabled());
    QVERIFY(auto_box()->isChecked());
    QCOMPARE(status()->styleSheet(), disabled_image);
    QVERIFY(!control->auto_mode());

    // ... so that it comes back with the plug-in.
    add_host_with_plugin(QStringLiteral("JUCE_17106b9703f"));
    detect();
    QCOMPARE(auto_box()->text(), QStringLiteral("自动电音auto tune"));
    QVERIFY(control->auto_mode());

    // Unchecking turns automatic mode off, and the next detection does not turn it back on.
    QTest::mouseClick(auto_box(), Qt::LeftButton);
    QVERIFY(!control->auto_mode());
    desktop().removeWindow(m_plugin);
    add_host_with_plugin(QStringLiteral("AT5PluginWnd"));
    detect();
    QCOMPARE(auto_box()->text(), QStringLiteral("自动电音5"));
    QVERIFY(!control->auto_mode());
}

void TestPluginStrip::hides_and_restores_the_host()
{
    const WindowId host = add_host_with_plugin(QStringLiteral("AT5PluginWnd"));
    detect();
    // Checking hides the host and unchecking shows it again.
    QTest::mouseClick(hide_box(), Qt::LeftButton);
    QCOMPARE(desktop().window(host)->visible, false);
    QTest::mouseClick(hide_box(), Qt::LeftButton);
    QCOMPARE(desktop().window(host)->visible, true);

    // The plug-in goes while its host is hidden: the same detection unchecks the box and shows
    // the host again (a restore that waited for the controller's lock would hang here).
    QTest::mouseClick(hide_box(), Qt::LeftButton);
    QCOMPARE(desktop().window(host)->visible, false);
    desktop().removeWindow(m_plugin);
    detect();
    QVERIFY(!hide_box()->isChecked());
    QVERIFY(!hide_box()->isEnabled());
    QCOMPARE(desktop().window(host)->visible, true);

    // At quit the program restores what is still hidden.
    const WindowId second = add_host_with_plugin(QStringLiteral("AT5PluginWnd"));
    detect();
    QTest::mouseClick(hide_box(), Qt::LeftButton);
    QCOMPARE(desktop().window(second)->visible, false);
    TnPluginControl::instance()->restore_hidden_plugin();
    QCOMPARE(desktop().window(second)->visible, true);

    // Only hides and shows are journaled, 0 when hiding and 9 when showing; any window other than
    // the first host is labelled second.
    QStringList shows;
    for (const auto &entry : desktop().journal())
        shows << QStringLiteral("%1:%2")
                     .arg(entry.window == host ? "host" : "second")
                     .arg(entry.command);
    QCOMPARE(
        shows, QStringList({ "host:0", "host:9", "host:0", "host:9", "second:0", "second:9" }));
}

void TestPluginStrip::style_sheet_paints_the_strip()
{
    // Inside a window, as the main window holds it.
    QFile sheet(QStringLiteral(":/Tonalis/app.css"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    QWidget window;
    window.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    auto *strip = new TnAutoContrlWidget(&window);
    // Given the object name the sheet's rules can select.
    strip->setObjectName(QStringLiteral("auto_ctrl_widget"));
    window.resize(600, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Under the sheet the strip is 457 by 34 pixels inside a 600 pixel window.
    QCOMPARE(strip->size(), QSize(457, 34));

    // Painted once, over the window's own background.
    const QImage image = window.grab().toImage();
    const QColor under = window.palette().color(QPalette::Window);
    const QColor painted = image.pixelColor(strip->geometry().center());
    // Expected colour is 47, 69, 94 at alpha 135/255 over the window colour: over white, red is 47
    // × 0.529 + 255 × 0.471 ≈ 144.9; painting twice gives about 93, far outside the tolerance of
    // 2.
    const double alpha = 135.0 / 255.0;
    auto blend = [&](int over, int below) { return over * alpha + below * (1 - alpha); };
    QVERIFY2(qAbs(painted.red() - blend(47, under.red())) <= 2
            && qAbs(painted.green() - blend(69, under.green())) <= 2
            && qAbs(painted.blue() - blend(94, under.blue())) <= 2,
        qPrintable(painted.name() + " over " + under.name()));

    auto *hide = strip->findChild<QCheckBox *>(QStringLiteral("hide_checkbox"));
    // QRect::right() is x plus width minus 1, so the box ends 14 pixels inside the strip's right
    // edge.
    QCOMPARE(hide->geometry().right(), strip->width() - 14 - 1);
}

void TestPluginStrip::developer_window()
{
    add_host_with_plugin(QStringLiteral("AT5PluginWnd"));
    // Puts the process-wide controller in automatic mode, which the developer window must not use.
    TnPluginControl::instance()->set_auto_mode(true);
    DebugWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));

    // Its own controller never is in automatic mode.
    window.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QStringLiteral("C Major"));
    StdoutCapture output;
    // The send button posts nothing and prints nothing.
    QTest::mouseClick(
        window.findChild<QPushButton *>(QStringLiteral("send_mouse_evt_btn")), Qt::LeftButton);
    QCOMPARE(output.text(), QString());
    QVERIFY(desktop().journal().isEmpty());

    // The label follows the mouse only while a button is held.
    // Through the window system, so that the mouse-tracking rule applies.
    QWindow *handle = window.windowHandle();
    QTest::mouseMove(handle, QPoint(30, 40));
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(20, 25));
    QTest::mouseMove(handle, QPoint(50, 60));
    const QPoint global = window.mapToGlobal(QPoint(50, 60));
    // The label lists the window point, then the global point from mapToGlobal.
    QCOMPARE(label->text(),
        QStringLiteral("窗口x:50 y:60\n全局x:%1 y:%2").arg(global.x()).arg(global.y()));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(50, 60));
}

QTEST_MAIN(TestPluginStrip)
#include "tst_plugin_strip.moc"
