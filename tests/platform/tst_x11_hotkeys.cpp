// The X11 hotkey backend on a virtual display, with presses sent as a real keyboard sends them:
// presses under CapsLock and NumLock, combinations another client holds, shortcuts that follow a
// change of keyboard layout, and an exit with hotkeys still registered.
#include "GlobalHotkey.h"
#include "HotkeyKeyTable.h"
#include "KeyboardLayoutSwitch.h"
#include "RealPartRequired.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>

#include <memory>

using ko::platform::GlobalHotkey;
using Pair = GlobalHotkey::NativeShortcut;

namespace {

// Another client of the display, which holds key combinations the way another program would.
class OtherClient {
public:
    OtherClient()
        : m_display(XOpenDisplay(qPrintable(XvfbDisplay::for_application().display())))
    { }
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    bool is_open() const { return m_display != nullptr; }
    // Grabs the key with exactly these X modifiers; false when someone else holds it.
    bool grab(const char *keysym_name, unsigned modifiers)
    {
        s_refused = false;
        const auto previous = XSetErrorHandler(&OtherClient::note_error);
        XGrabKey(m_display, keycode(keysym_name), modifiers, DefaultRootWindow(m_display), False,
            GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return !s_refused;
    }
    void ungrab(const char *keysym_name, unsigned modifiers)
    {
        ungrab_keycode(keycode(keysym_name), modifiers);
    }
    // Whether some other client holds the key with these modifiers: a grab of it is refused. A
    // grab that succeeds is let go at once.
    bool is_held(int keycode, unsigned modifiers)
    {
        s_refused = false;
        const auto previous = XSetErrorHandler(&OtherClient::note_error);
        XGrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync,
            GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        if (s_refused)
            return true;
        ungrab_keycode(keycode, modifiers);
        return false;
    }

private:
    void ungrab_keycode(int keycode, unsigned modifiers)
    {
        XUngrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }
    int keycode(const char *keysym_name) const
    {
        return XKeysymToKeycode(m_display, XStringToKeysym(keysym_name));
    }
    static int note_error(Display *, XErrorEvent *event)
    {
        s_refused = s_refused || event->error_code == BadAccess;
        return 0;
    }

    static inline bool s_refused = false;
    Display *m_display;
};

// The X modifier bits a grab of Ctrl+Alt takes, with its CapsLock and NumLock variants.
const unsigned ctrl_alt = ControlMask | Mod1Mask;

int run_exit_probe(int argc, char **argv);

} // namespace

class tst_x11_hotkeys : public QObject {
    Q_OBJECT

    XvfbDisplay &xvfb() { return XvfbDisplay::for_application(); }
    // A registered hotkey whose press follows each tested press: presses arrive in order, so
    // once it fired, every event of the press before it has been seen.
    std::unique_ptr<GlobalHotkey> m_sentinel;
    bool press_and_settle(const QStringList &keys);

private slots:
    void initTestCase();
    void pair_fires_once_per_press_data();
    void pair_fires_once_per_press();
    void press_reaches_every_holder_while_our_window_is_active();
    void pair_held_by_another_client_data();
    void pair_held_by_another_client();
    void unregistered_pair_is_free_for_others();
    void shortcut_follows_the_layout_data();
    void shortcut_follows_the_layout();
    void cleanup();
    void exits_cleanly_with_hotkeys_registered();
};

void tst_x11_hotkeys::initTestCase()
{
    const QString missing = XvfbDisplay::missing_for_application();
    if (!missing.isEmpty())
        KO_REAL_PART_MISSING(missing);
    m_sentinel = std::make_unique<GlobalHotkey>();
    QVERIFY(m_sentinel->setNativeShortcut({ 123, 7 }, true)); // Ctrl+Shift+Alt+F12
}

bool tst_x11_hotkeys::press_and_settle(const QStringList &keys)
{
    QSignalSpy sentinel(m_sentinel.get(), &GlobalHotkey::activated);
    if (!xvfb().send_keys(keys + QStringList { QStringLiteral("ctrl+shift+alt+F12") }))
        return false;
    return sentinel.count() == 1 || sentinel.wait(kotest::hang_guard_ms);
}

void tst_x11_hotkeys::pair_fires_once_per_press_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("locks");

    const QStringList none;
    const QStringList num { QStringLiteral("Num_Lock") };
    const QStringList caps { QStringLiteral("Caps_Lock") };
    const QStringList both = num + caps;
    QTest::newRow("Ctrl+Alt+H") << "ctrl+alt+h" << 3 << 72 << none;
    QTest::newRow("Ctrl+Alt+H, NumLock on") << "ctrl+alt+h" << 3 << 72 << num;
    QTest::newRow("Ctrl+Alt+H, CapsLock on") << "ctrl+alt+h" << 3 << 72 << caps;
    QTest::newRow("Ctrl+Alt+H, both locks on") << "ctrl+alt+h" << 3 << 72 << both;
    QTest::newRow("Shift+F5") << "shift+F5" << 4 << 116 << none;
    QTest::newRow("Ctrl+keypad plus, NumLock on") << "ctrl+KP_Add" << 2 << 107 << num;
    QTest::newRow("Alt+space") << "alt+space" << 1 << 32 << none;
    QTest::newRow("Ctrl+Shift+Alt+1") << "ctrl+shift+alt+1" << 7 << 49 << none;
    QTest::newRow("Ctrl key with Shift held") << "shift+Control_L" << 4 << 17 << none;
    QTest::newRow("Ctrl+[") << "ctrl+bracketleft" << 2 << 219 << caps;
}

void tst_x11_hotkeys::pair_fires_once_per_press()
{
    QFETCH(QString, keys);
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QStringList, locks);

    GlobalHotkey hotkey;
    QVERIFY(hotkey.setNativeShortcut({ key, modifier }, true));
    QVERIFY(hotkey.isRegistered());
    QSignalSpy activated(&hotkey, &GlobalHotkey::activated);

    if (!locks.isEmpty())
        QVERIFY2(xvfb().send_keys(locks), qPrintable(xvfb().error()));
    const bool pressed = press_and_settle({ keys }) && press_and_settle({ keys });
    if (!locks.isEmpty())
        QVERIFY2(xvfb().send_keys(locks), qPrintable(xvfb().error()));
    QVERIFY2(pressed, qPrintable(xvfb().error()));
    QCOMPARE(activated.count(), 2);

    // Unregistered, the combination no longer reaches the hotkey.
    QVERIFY(hotkey.setRegistered(false));
    QVERIFY(press_and_settle({ keys }));
    QCOMPARE(activated.count(), 2);
}

void tst_x11_hotkeys::press_reaches_every_holder_while_our_window_is_active()
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    GlobalHotkey first;
    GlobalHotkey second;
    QVERIFY(first.setNativeShortcut({ 75, 2 }, true)); // Ctrl+K
    QVERIFY(second.setNativeShortcut({ 75, 2 }, true));
    QSignalSpy first_activated(&first, &GlobalHotkey::activated);
    QSignalSpy second_activated(&second, &GlobalHotkey::activated);
    QVERIFY2(press_and_settle({ QStringLiteral("ctrl+k") }), qPrintable(xvfb().error()));
    QCOMPARE(first_activated.count(), 1);
    QCOMPARE(second_activated.count(), 1);

    // One holder letting go keeps the grab for the other.
    first.resetShortcut();
    QVERIFY(press_and_settle({ QStringLiteral("ctrl+k") }));
    QCOMPARE(first_activated.count(), 1);
    QCOMPARE(second_activated.count(), 2);
}

void tst_x11_hotkeys::pair_held_by_another_client_data()
{
    QTest::addColumn<unsigned>("held");
    QTest::newRow("the combination itself") << ctrl_alt;
    QTest::newRow("its NumLock variant") << (ctrl_alt | Mod2Mask);
    QTest::newRow("its CapsLock and NumLock variant") << (ctrl_alt | LockMask | Mod2Mask);
}

void tst_x11_hotkeys::pair_held_by_another_client()
{
    QFETCH(unsigned, held);
    OtherClient other;
    QVERIFY(other.is_open());
    QVERIFY(other.grab("j", held));

    QStringList messages;
    const auto previous = qInstallMessageHandler(nullptr);
    static QStringList *log = nullptr;
    log = &messages;
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { log->append(text); });
    GlobalHotkey hotkey;
    const bool registered = hotkey.setNativeShortcut({ 74, 3 }, true); // Ctrl+Alt+J
    qInstallMessageHandler(previous);
    QVERIFY(!registered);
    QVERIFY(!hotkey.isRegistered());
    // Refused at once, and not as an X error printed later.
    QVERIFY(press_and_settle({}));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));

    // None of the variants taken before the refusal stays with us: another client gets them all.
    other.ungrab("j", held);
    OtherClient checker;
    for (const unsigned variant :
        { ctrl_alt, ctrl_alt | LockMask, ctrl_alt | Mod2Mask, ctrl_alt | LockMask | Mod2Mask }) {
        QVERIFY2(checker.grab("j", variant), qPrintable(QString::number(variant)));
        checker.ungrab("j", variant);
    }

    // Once the other client lets go, registering again succeeds.
    QVERIFY(hotkey.setRegistered(true));
    QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
    QVERIFY(press_and_settle({ QStringLiteral("ctrl+alt+j") }));
    QCOMPARE(activated.count(), 1);
}

void tst_x11_hotkeys::unregistered_pair_is_free_for_others()
{
    auto hotkey = std::make_unique<GlobalHotkey>();
    QVERIFY(hotkey->setNativeShortcut({ 76, 3 }, true)); // Ctrl+Alt+L
    OtherClient other;
    QVERIFY(!other.grab("l", ctrl_alt));
    hotkey.reset();
    QVERIFY(other.grab("l", ctrl_alt));
    QVERIFY(other.grab("l", ctrl_alt | Mod2Mask));
}

void tst_x11_hotkeys::shortcut_follows_the_layout_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::addColumn<int>("key");
    // The keysym that types the shortcut's key after the change, and the one that the key which
    // typed it before types now (empty when it is the same key).
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("old_key_types");

    // Latin layouts: the shortcut moves to the key that now types its letter, as on Windows.
    QTest::newRow("US to German, Z") << "us"
                                     << "de" << 90 << "z"
                                     << "y";
    QTest::newRow("US to German, Y") << "us"
                                     << "de" << 89 << "y"
                                     << "z";
    QTest::newRow("US to French, A") << "us"
                                     << "fr" << 65 << "a"
                                     << "q";
    QTest::newRow("US to French, M") << "us"
                                     << "fr" << 77 << "m"
                                     << "comma";
    // National keys by their OEM code: o-umlaut is the code of the US grave key.
    QTest::newRow("German to US, o-umlaut") << "de"
                                            << "us" << 192 << "grave"
                                            << "semicolon";
    // Non-Latin layouts keep every letter on its US position.
    QTest::newRow("US to Russian, Z") << "us"
                                      << "ru" << 90 << "Cyrillic_ya"
                                      << "";
    QTest::newRow("Russian to German, Z") << "ru"
                                          << "de" << 90 << "z"
                                          << "y";
    QTest::newRow("US and Russian, Russian switched on, Z") << "us,ru"
                                                            << "us,ru:1" << 90 << "Cyrillic_ya"
                                                            << "";
    QTest::newRow("US and German, German switched on, Z") << "us,de"
                                                          << "us,de:1" << 90 << "z"
                                                          << "y";
    // Switching between the layouts of the keymap changes no mapping, only the layout in force.
    QTest::newRow("US and German, switched to German, Z") << "us,de"
                                                          << ":1" << 90 << "z"
                                                          << "y";
    QTest::newRow("German and US, switched to US, o-umlaut") << "de,us"
                                                             << ":1" << 192 << "grave"
                                                             << "semicolon";
}

void tst_x11_hotkeys::shortcut_follows_the_layout()
{
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, old_key_types);

    const QString display = xvfb().display();
    QString error;
    QVERIFY2(set_keyboard_layout(display, first, 0, &error), qPrintable(error));
    GlobalHotkey hotkey;
    QVERIFY(hotkey.setNativeShortcut({ key, 3 }, true));
    QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
    QVERIFY(press_and_settle({}));

    QVERIFY2(set_keyboard_layout_named(display, then, &error), qPrintable(error));
    const int new_keycode = keycode_typing(display, qPrintable(typed));
    QVERIFY(new_keycode != 0);
    const int old_keycode
        = old_key_types.isEmpty() ? 0 : keycode_typing(display, qPrintable(old_key_types));

    // The program's grab moves to the key that types it now, and lets go of the old one.
    OtherClient other;
    QVERIFY(other.is_open());
    QTRY_VERIFY2(other.is_held(new_keycode, ctrl_alt), "the key that types it is not grabbed");
    if (old_keycode != 0 && old_keycode != new_keycode) {
        QVERIFY2(!other.is_held(old_keycode, ctrl_alt), "the old key is still grabbed");
        QVERIFY2(!other.is_held(old_keycode, ctrl_alt | Mod2Mask), "the old key is still grabbed");
    }

    QVERIFY2(press_and_settle({ QStringLiteral("ctrl+alt+") + typed }), qPrintable(xvfb().error()));
    QCOMPARE(activated.count(), 1);
    // xdotool types a symbol of another layout by switching to that layout for the press, which
    // no shortcut can follow in time: with several layouts the old key is only checked free.
    if (!old_key_types.isEmpty() && !then.contains(QLatin1Char(','))
        && !first.contains(QLatin1Char(','))) {
        QVERIFY2(press_and_settle({ QStringLiteral("ctrl+alt+") + old_key_types }),
            qPrintable(xvfb().error()));
        QCOMPARE(activated.count(), 1);
    }
}

void tst_x11_hotkeys::cleanup()
{
    QString error;
    QVERIFY2(
        set_keyboard_layout(xvfb().display(), QStringLiteral("us"), 0, &error), qPrintable(error));
}

void tst_x11_hotkeys::exits_cleanly_with_hotkeys_registered()
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--exit-probe") });
    QVERIFY(probe.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == 0, qPrintable(errors));
    QVERIFY2(!errors.contains(QStringLiteral("X Error")), qPrintable(errors));
    QVERIFY2(!errors.contains(QStringLiteral("xcb"), Qt::CaseInsensitive), qPrintable(errors));
}

namespace {

// Registers hotkeys and ends the application while they are held: one is a child of the
// application object (deleted while it goes), one outlives it, one is never deleted.
int run_exit_probe(int argc, char **argv)
{
    std::unique_ptr<GlobalHotkey> outliving;
    {
        QApplication app(argc, argv);
        outliving = std::make_unique<GlobalHotkey>();
        auto *child = new GlobalHotkey(&app);
        auto *forgotten = new GlobalHotkey;
        const bool registered = outliving->setNativeShortcut({ 65, 3 }, true)
            && child->setNativeShortcut({ 66, 3 }, true)
            && forgotten->setNativeShortcut({ 67, 3 }, true);
        if (!registered)
            return 3;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        if (app.exec() != 0)
            return 4;
    }
    outliving.reset();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[argc - 1], "--exit-probe") == 0)
        return run_exit_probe(argc - 1, argv);
    XvfbDisplay::start_for_application();
    QApplication app(argc, argv);
    tst_x11_hotkeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_hotkeys.moc"
