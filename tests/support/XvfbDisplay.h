#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

// A virtual X display of the test's own, for real windows and real key presses.
//
// Xvfb picks a free display number itself (-displayfd), so tests running in parallel never share
// a display. A test that needs X from its first widget on starts the display before it makes its
// application, which then runs on the xcb platform:
//
//   KO_XVFB_TEST_MAIN(tst_x)      // in place of QTEST_MAIN; include <QApplication>, <QTest>
//   ...
//   void tst_x::initTestCase()
//   {
//       const QString missing = XvfbDisplay::missing_for_application();
//       if (!missing.isEmpty())
//           KO_REAL_PART_MISSING(missing);
//   }
//
// Keys reach the display through the XTEST extension (xdotool), as from a real keyboard: only
// such presses trigger key grabs. The server keeps its frame buffer in a file of the display's
// own (-fbdir), so a test sees the screen as a monitor would (screen_picture), the pointer
// hidden (-nocursor). The server is stopped by its pid when the object goes, and it ends with the
// test process even after a crash.
class QTemporaryDir;

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // Starts Xvfb with one screen of the given size and depth and waits until it accepts
    // clients. DISPLAY is left alone; see use_as_default.
    bool start(const QString &screen = QStringLiteral("1280x1024x24"));
    // The same, with more arguments for the server (e.g. "-extension", "Composite" for a server
    // without the Composite extension).
    bool start(const QString &screen, const QStringList &extra_arguments);
    // Stops the server (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    bool is_running() const { return m_pid > 0; }
    // ":N", or empty while not running.
    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // The screen as the server shows it, read from its frame buffer file; a null image (and
    // error()) when it cannot be read.
    QImage screen_picture();

    // Points DISPLAY at this server, for this process and the programs it starts.
    void use_as_default() const;

    // Presses keys as a keyboard would, one xdotool key spec each ("ctrl+a", "Control_L",
    // "shift+F5", "KP_Add"), and waits until xdotool has sent them all. Never with --window:
    // events sent to a window are synthetic and trigger no grab.
    bool send_keys(const QStringList &keys);

    // The process-wide display started by KO_XVFB_TEST_MAIN.
    static XvfbDisplay &for_application();
    // Starts for_application() and, when it runs, makes it the default display and selects
    // the xcb platform for the application yet to be made. Without Xvfb the application stays
    // on the platform the environment names, and is_running() tells the test.
    static void start_for_application();
    // Why the application cannot have real windows and key presses: no display running, the
    // application not on xcb, or no xdotool. Empty when all is there.
    static QString missing_for_application();

private:
    bool fail(const QString &message);

    pid_t m_pid = -1;
    // Where the server keeps its frame buffer file; one per start.
    std::unique_ptr<QTemporaryDir> m_screen_dir;
    QString m_display;
    QString m_error;
};

#define KO_XVFB_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        XvfbDisplay::start_for_application();                                                      \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
