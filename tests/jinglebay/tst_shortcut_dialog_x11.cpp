// The shortcut dialog on a virtual X display, captured from real key presses: the keysyms that X
// reports (Ctrl+A as "a", Shift+1 as "exclam") must come out as the keys' Windows codes, and a
// modifier key's press as that key with every modifier held, its own included. Under other
// keyboard layouts every key of the typing block is captured as a code that then fires.
#include "GlobalHotkey.h"
#include "JbAppSetup.h"
#include "KeyboardLayoutSwitch.h"
#include "QShortCutSetting.h"
#include "RealPartRequired.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

namespace {

// Counts the presses and releases that reach a widget, to know when a sequence is through.
class KeyCounter : public QObject {
public:
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        else if (event->type() == QEvent::KeyRelease)
            ++releases;
        return false;
    }
};

// Runs xdotool key with the keys on the default display; true when it sent them all.
bool press_keys(const QString &keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), keys }) == 0;
}

// Processes events until the condition holds or the hang guard runs out.
template <typename Condition> bool wait_until(Condition condition)
{
    QDeadlineTimer deadline(kotest::hang_guard_ms);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(kotest::in_process_cycle_ms);
    return condition();
}

// A new shortcut dialog, shown and active, whose key events the counter counts; null when it
// does not become the active window.
QPointer<QShortCutSetting> open_counted_dialog(KeyCounter *counter)
{
    QPointer<QShortCutSetting> dialog = new QShortCutSetting(0, 0);
    dialog->installEventFilter(counter);
    dialog->show();
    dialog->activateWindow();
    if (QTest::qWaitForWindowActive(dialog))
        return dialog;
    delete dialog;
    return nullptr;
}

// A program of its own, started under the layout in force (as a user starts it): captures the
// keys in the dialog, prints "modifier key text", then registers what it captured, presses the
// keys again and prints "fired" when the shortcut went off.
int run_capture_probe(int argc, char **argv, const QString &keys)
{
    QApplication app(argc, argv);
    jb_setup_application(app);
    KeyCounter counter;
    const QPointer<QShortCutSetting> dialog = open_counted_dialog(&counter);
    if (!dialog || !press_keys(keys) || !wait_until([&] { return counter.releases == 3; }))
        return 3;
    QTextStream out(stdout);
    out << dialog->modifier() << ' ' << dialog->key() << ' '
        << dialog->findChild<QLabel *>(QStringLiteral("input_shortcut"))->text() << '\n';
    out.flush();
    const ko::platform::GlobalHotkey::NativeShortcut captured(dialog->key(), dialog->modifier());
    dialog->close();
    ko::platform::GlobalHotkey hotkey;
    QSignalSpy activated(&hotkey, &ko::platform::GlobalHotkey::activated);
    if (!hotkey.setNativeShortcut(captured, true))
        return 0;
    if (!press_keys(keys))
        return 4;
    if (wait_until([&] { return activated.count() == 1; }))
        out << "fired\n";
    return 0;
}

} // namespace

class tst_shortcut_dialog_x11 : public QObject {
    Q_OBJECT

    XvfbDisplay &xvfb() { return XvfbDisplay::for_application(); }

private slots:
    void initTestCase();
    void captures_real_presses_data();
    void captures_real_presses();
    void captures_keys_of_other_layouts_data();
    void captures_keys_of_other_layouts();
    void captures_in_a_program_started_under_the_layout_data();
    void captures_in_a_program_started_under_the_layout();
    void cleanup();
};

void tst_shortcut_dialog_x11::initTestCase()
{
    const QString missing = XvfbDisplay::missing_for_application();
    if (!missing.isEmpty())
        KO_REAL_PART_MISSING(missing);
    jb_setup_application(*qApp);
}

void tst_shortcut_dialog_x11::captures_real_presses_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    // A combination that a registered shortcut holds while the keys are pressed; (0, 0): none.
    QTest::addColumn<int>("held_modifier");
    QTest::addColumn<int>("held_key");

    const auto keys
        = [](const char *list) { return QString::fromLatin1(list).split(QLatin1Char(' ')); };
    QTest::newRow("ctrl+a") << keys("ctrl+a") << 2 << 2 << 65 << "Ctrl+A" << 0 << 0;
    QTest::newRow("shift+1") << keys("shift+1") << 2 << 4 << 49 << "Shift+1" << 0 << 0;
    QTest::newRow("ctrl+shift+a") << keys("ctrl+shift+a") << 3 << 6 << 65 << "Ctrl+Shift+A" << 0
                                  << 0;
    QTest::newRow("Control_L alone") << keys("Control_L") << 1 << 2 << 17 << "Ctrl" << 0 << 0;
    QTest::newRow("shift+F5") << keys("shift+F5") << 2 << 4 << 116 << "Shift+F5" << 0 << 0;
    QTest::newRow("ctrl+KP_Add") << keys("ctrl+KP_Add") << 2 << 0 << 107 << "num +" << 0 << 0;
    QTest::newRow("Escape") << keys("Escape") << 1 << 0 << 27 << "Esc" << 0 << 0;
    QTest::newRow("Return") << keys("Return") << 1 << 0 << 13 << QStringLiteral("回车") << 0 << 0;
    QTest::newRow("ctrl+shift+alt+F1")
        << keys("ctrl+shift+alt+F1") << 4 << 7 << 112 << "Ctrl+Shift+Alt+F1" << 0 << 0;
    // Alt pressed with Shift held arrives as Meta on this server's layout; a second Ctrl pressed
    // with the first held arrives with Ctrl already set.
    QTest::newRow("shift+alt") << keys("shift+alt") << 2 << 5 << 18 << "Shift+Alt" << 0 << 0;
    QTest::newRow("ctrl+shift+alt")
        << keys("ctrl+shift+alt") << 3 << 7 << 18 << "Ctrl+Shift+Alt" << 0 << 0;
    QTest::newRow("ctrl+Control_R") << keys("ctrl+Control_R") << 2 << 2 << 17 << "Ctrl" << 0 << 0;
    QTest::newRow("shift+semicolon")
        << keys("shift+semicolon") << 2 << 4 << 186 << "Shift+;" << 0 << 0;
    QTest::newRow("Ctrl, then A") << keys("Control_L ctrl+a") << 3 << 2 << 65 << "Ctrl+A" << 0 << 0;
    // A key without code is refused: nothing captured, and the dialog asks for a key again.
    QTest::newRow("key without code replaces")
        << keys("ctrl+a Menu") << 3 << 0 << 0 << QStringLiteral("请按键盘按钮设置快捷键") << 0 << 0;
    // The keypad as NumLock makes it: digits with it on, navigation keys with it off. (xdotool is
    // given the key's unshifted symbol, so that it presses the key alone.)
    QTest::newRow("NumLock on, keypad 1")
        << keys("Num_Lock KP_End") << 2 << 0 << 97 << "num 1" << 0 << 0;
    QTest::newRow("NumLock off, keypad 1") << keys("KP_End") << 1 << 0 << 35 << "End" << 0 << 0;
    // The shortcut takes the last key, so the dialog's last press is the last modifier key's,
    // which must still carry every modifier held: a bare Alt stored from here would fire on every
    // Alt press on the desktop.
    QTest::newRow("ctrl+shift+alt+F1 held by a shortcut")
        << keys("ctrl+shift+alt+F1") << 3 << 7 << 18 << "Ctrl+Shift+Alt" << 7 << 112;
}

void tst_shortcut_dialog_x11::captures_real_presses()
{
    QFETCH(QStringList, keys);
    QFETCH(int, presses);
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, held_modifier);
    QFETCH(int, held_key);

    ko::platform::GlobalHotkey held;
    QSignalSpy activated(&held, &ko::platform::GlobalHotkey::activated);
    const bool holding = held_modifier != 0 || held_key != 0;
    if (holding)
        QVERIFY(held.setNativeShortcut({ held_key, held_modifier }, true));

    KeyCounter counter;
    QPointer<QShortCutSetting> dialog = open_counted_dialog(&counter);
    QVERIFY(dialog);

    QVERIFY2(xvfb().send_keys(keys), qPrintable(xvfb().error()));
    if (holding) {
        // The shortcut's press and its releases go to the grab, not to the dialog.
        QTRY_COMPARE(activated.count(), 1);
        QTRY_COMPARE(counter.presses, presses);
    } else {
        QTRY_VERIFY2(counter.presses == presses && counter.releases == presses,
            qPrintable(QStringLiteral("%1 presses, %2 releases")
                           .arg(counter.presses)
                           .arg(counter.releases)));
    }
    QCOMPARE(dialog->modifier(), modifier);
    QCOMPARE(dialog->key(), key);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("input_shortcut"))->text(), text);
    // Escape and Enter are keys like any other: the dialog stays open, unconfirmed.
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->is_confirmed());
    if (keys.first() == QLatin1String("Num_Lock"))
        QVERIFY2(xvfb().send_keys({ QStringLiteral("Num_Lock") }), qPrintable(xvfb().error()));
    dialog->close();
    QTRY_VERIFY(!dialog);
}

void tst_shortcut_dialog_x11::captures_keys_of_other_layouts_data()
{
    // Layouts for setxkbmap, and after ":" the one switched on when there are several.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");

    // Non-Latin layouts: the code of the key's US position, as on Windows.
    QTest::newRow("ru, ya") << "ru"
                            << "ctrl+alt+Cyrillic_ya" << 90 << "Ctrl+Alt+Z";
    QTest::newRow("ru, ef") << "ru"
                            << "ctrl+alt+Cyrillic_ef" << 65 << "Ctrl+Alt+A";
    QTest::newRow("ru, zhe") << "ru"
                             << "ctrl+alt+Cyrillic_zhe" << 186 << "Ctrl+Alt+;";
    QTest::newRow("ru, io") << "ru"
                            << "ctrl+alt+Cyrillic_io" << 192 << "Ctrl+Alt+`";
    QTest::newRow("ru, be") << "ru"
                            << "ctrl+alt+Cyrillic_be" << 188 << "Ctrl+Alt+,";
    QTest::newRow("us and ru, ru on, ya") << "us,ru:1"
                                          << "ctrl+alt+Cyrillic_ya" << 90 << "Ctrl+Alt+Z";
    QTest::newRow("us and ru, ru on, ha") << "us,ru:1"
                                          << "ctrl+alt+Cyrillic_ha" << 219 << "Ctrl+Alt+[";
    // Latin layouts: the letter typed, and the national keys' own OEM codes.
    QTest::newRow("de, o-umlaut") << "de"
                                  << "ctrl+alt+odiaeresis" << 192 << "Ctrl+Alt+`";
    QTest::newRow("de, u-umlaut") << "de"
                                  << "ctrl+alt+udiaeresis" << 186 << "Ctrl+Alt+;";
    QTest::newRow("de, a-umlaut") << "de"
                                  << "ctrl+alt+adiaeresis" << 222 << "Ctrl+Alt+'";
    QTest::newRow("de, sharp s") << "de"
                                 << "ctrl+alt+ssharp" << 219 << "Ctrl+Alt+[";
    QTest::newRow("de, z") << "de"
                           << "ctrl+alt+z" << 90 << "Ctrl+Alt+Z";
    QTest::newRow("de, minus") << "de"
                               << "ctrl+alt+minus" << 189 << "Ctrl+Alt+-";
    QTest::newRow("us and de, de on, z") << "us,de:1"
                                         << "ctrl+alt+z" << 90 << "Ctrl+Alt+Z";
    QTest::newRow("fr, a") << "fr"
                           << "ctrl+alt+a" << 65 << "Ctrl+Alt+A";
    QTest::newRow("fr, m") << "fr"
                           << "ctrl+alt+m" << 77 << "Ctrl+Alt+M";
    QTest::newRow("fr, u-grave") << "fr"
                                 << "ctrl+alt+ugrave" << 192 << "Ctrl+Alt+`";
    QTest::newRow("fr, e-acute is 2") << "fr"
                                      << "ctrl+alt+eacute" << 50 << "Ctrl+Alt+2";
    QTest::newRow("fr, comma") << "fr"
                               << "ctrl+alt+comma" << 188 << "Ctrl+Alt+,";
}

void tst_shortcut_dialog_x11::captures_keys_of_other_layouts()
{
    QFETCH(QString, layout);
    QFETCH(QString, keys);
    QFETCH(int, key);
    QFETCH(QString, text);

    QString error;
    QVERIFY2(set_keyboard_layout_named(xvfb().display(), layout, &error), qPrintable(error));

    KeyCounter counter;
    QPointer<QShortCutSetting> dialog = open_counted_dialog(&counter);
    QVERIFY(dialog);
    QVERIFY2(xvfb().send_keys({ keys }), qPrintable(xvfb().error()));
    QTRY_COMPARE(counter.releases, 3);
    QCOMPARE(dialog->modifier(), 3);
    QCOMPARE(dialog->key(), key);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("input_shortcut"))->text(), text);
    dialog->close();
    QTRY_VERIFY(!dialog);

    // What was captured fires on the same keys.
    ko::platform::GlobalHotkey hotkey;
    QSignalSpy activated(&hotkey, &ko::platform::GlobalHotkey::activated);
    QVERIFY(hotkey.setNativeShortcut({ key, 3 }, true));
    QVERIFY2(xvfb().send_keys({ keys }), qPrintable(xvfb().error()));
    QTRY_COMPARE(activated.count(), 1);
}

void tst_shortcut_dialog_x11::captures_in_a_program_started_under_the_layout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("captured");

    QTest::newRow("ru, ya") << "ru"
                            << "ctrl+alt+Cyrillic_ya"
                            << "3 90 Ctrl+Alt+Z";
    QTest::newRow("ru, ef") << "ru"
                            << "ctrl+alt+Cyrillic_ef"
                            << "3 65 Ctrl+Alt+A";
    QTest::newRow("us and ru, ru on, ya") << "us,ru:1"
                                          << "ctrl+alt+Cyrillic_ya"
                                          << "3 90 Ctrl+Alt+Z";
    QTest::newRow("de, o-umlaut") << "de"
                                  << "ctrl+alt+odiaeresis"
                                  << "3 192 Ctrl+Alt+`";
    QTest::newRow("fr, a") << "fr"
                           << "ctrl+alt+a"
                           << "3 65 Ctrl+Alt+A";
}

void tst_shortcut_dialog_x11::captures_in_a_program_started_under_the_layout()
{
    QFETCH(QString, layout);
    QFETCH(QString, keys);
    QFETCH(QString, captured);

    QString error;
    QVERIFY2(set_keyboard_layout_named(xvfb().display(), layout, &error), qPrintable(error));
    QProcess probe;
    probe.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--capture-probe"), keys });
    QVERIFY(probe.waitForFinished(2 * kotest::hang_guard_ms));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    QVERIFY2(
        probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, qPrintable(errors));
    const QStringList lines
        = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), captured);
    QCOMPARE(lines.value(1), QStringLiteral("fired"));
}

void tst_shortcut_dialog_x11::cleanup()
{
    QString error;
    QVERIFY2(
        set_keyboard_layout(xvfb().display(), QStringLiteral("us"), 0, &error), qPrintable(error));
}

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[argc - 2], "--capture-probe") == 0)
        return run_capture_probe(argc - 2, argv, QString::fromLocal8Bit(argv[argc - 1]));
    XvfbDisplay::start_for_application();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_shortcut_dialog_x11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shortcut_dialog_x11.moc"
