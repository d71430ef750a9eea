/*
 * Checks the plug-in controller against a simulated desktop: how key texts are parsed, which
 * window messages a key change posts to a plug-in window and what each post prints, how plug-ins
 * are found in window trees, and how the host is hidden and restored. Every test function and data
 * row gets a fresh desktop from init, and each controller has its timers stopped before use, so
 * only the test's own calls drive it. Expected posts are built with the Expected helper and
 * compared line by line with the desktop's journal rendered as JSON, while a stdout capture
 * collects what is printed.
 */
#include "KeyScale.h"
#include "KoDataBus.h"
#include "StdoutCapture.h"
#include "TnPluginControl.h"
#include "TonalisTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using ko::platform::SimulatedDesktop;
using ko::platform::WindowEntry;
using ko::platform::WindowId;

namespace {

// Printed for some successful posts only; Expected records which ones.
const QString kOk = QStringLiteral("发送窗口消息成功");

// Indexed by the type column of applies_keys, so types 1 to 3 pick the plug-in class; no row uses
// entry 0.
const char *const kPluginClasses[]
    = { "", "AT5PluginWnd", "ATEvoPluginWndClass", "JUCE_17106b9703f" };

// What a key application is expected to do to the plug-in window: the journal lines of the
// simulated desktop and the lines printed.
struct Expected {
    WindowId window = 0;
    QStringList journal;
    // A click prints two lines, each Down prints one for its second message, a focus and move
    // prints one for the move, and Enter prints none.
    QStringList printed;

    // Matches one successful journal entry field for field, so key order and the error of 0 must
    // be exactly what the journal writes.
    QString post(quint32 message, quint64 wparam, qint64 lparam) const
    {
        return QStringLiteral(
            "{\"op\":\"post\",\"window\":%1,\"msg\":%2,\"wparam\":%3,\"lparam\":%4,\"ok\":true,"
            "\"error\":0}")
            .arg(window)
            .arg(message)
            .arg(wparam)
            .arg(lparam);
    }
    Expected &click(int x, int y)
    {
        // Packs the point with y in the high 16 bits and x in the low: (142, 133) gives 133 ×
        // 65536 + 142 = 8716430.
        const qint64 at = (static_cast<qint64>(y) << 16) | x;
        journal << post(0x201, 1, at) << post(0x202, 1, at);
        printed << kOk << kOk;
        return *this;
    }
    // Count 0 adds nothing, which is what rows with an unknown key or scale expect.
    Expected &down(int count)
    {
        for (int i = 0; i < count; ++i) {
            journal << post(0x100, 0x28, 0x00010001) << post(0x101, 0x28, 0xC0010001);
            printed << kOk;
        }
        return *this;
    }
    Expected &enter()
    {
        journal << post(0x100, 0x0D, 0xC0010001);
        return *this;
    }
    // Only type 3 uses it: a focus entry, which prints nothing, then a move to the point, which
    // prints.
    Expected &focus_and_move(int x, int y)
    {
        journal << QStringLiteral("{\"op\":\"focus\",\"window\":%1}").arg(window)
                << post(0x200, 0, (static_cast<qint64>(y) << 16) | x);
        printed << kOk;
        return *this;
    }
};

QStringList journal_lines(const SimulatedDesktop &desktop)
{
    QStringList lines;
    for (const SimulatedDesktop::JournalEntry &entry : desktop.journal())
        lines << QString::fromUtf8(entry.toJson());
    return lines;
}

// Empty parts are skipped, so a trailing newline adds no line and no output gives an empty list.
QStringList printed_lines(StdoutCapture &capture)
{
    return capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every window belongs to process 300; the caller picks the id, and the returned id lets calls
// nest as parents.
WindowId add(SimulatedDesktop &desktop, WindowId id, const QString &class_name,
    WindowId parent = ko::platform::NO_WINDOW)
{
    WindowEntry window;
    window.id = id;
    window.pid = 300;
    window.class_name = class_name;
    return desktop.addWindow(window, parent);
}

// Stops every QTimer the controller owns, so no timer-driven work runs between the test's steps.
void hold_timer(TnPluginControl &control)
{
    for (QTimer *timer : control.findChildren<QTimer *>())
        timer->stop();
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestPluginControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parses_key_texts_data();
    void parses_key_texts();
    void applies_keys_data();
    void applies_keys();
    void nothing_without_automatic_mode();
    void failed_posts_are_reported_and_the_sequence_goes_on();
    void detects_plugins_data();
    void detects_plugins();
    void deep_window_trees();
    void hides_and_restores_the_host();

private:
    // The controller's announcement after one detection: (found, short name).
    QPair<bool, QString> detect(TnPluginControl &control);

    std::unique_ptr<ScopedDesktop> m_desktop;
    SimulatedDesktop &desktop() { return m_desktop->desktop; }
};

void TestPluginControl::init()
{
    m_desktop = std::make_unique<ScopedDesktop>();
}

void TestPluginControl::cleanup()
{
    m_desktop.reset();
}

// The spy must exist before the call: dect_plugin is invoked by name on this thread, so its
// announcement arrives before invokeMethod returns. A failed invoke, or zero or two announcements,
// returns false with a text no expected name equals.
QPair<bool, QString> TestPluginControl::detect(TnPluginControl &control)
{
    QSignalSpy announced(KoDataBus::instance(), &KoDataBus::tonal_plugin_enable);
    if (!QMetaObject::invokeMethod(&control, "dect_plugin") || announced.count() != 1)
        return { false, QStringLiteral("no single announcement") };
    return { announced.at(0).at(0).toBool(), announced.at(0).at(1).toString() };
}

// The rows show the parse: the first blank or opening bracket splits the text, the key is what
// comes before it, and the scale is the next word up to a blank, so a closing bracket stays and a
// third word is dropped. A double blank gives an empty scale, and text with no separator gives
// neither.
void TestPluginControl::parses_key_texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("scale");
    QTest::newRow("key and scale") << "C Major"
                                   << "C"
                                   << "Major";
    QTest::newRow("bracketed scale") << "Gb(Minor"
                                     << "Gb"
                                     << "Minor";
    QTest::newRow("closing bracket kept") << "C(Major)"
                                          << "C"
                                          << "Major)";
    QTest::newRow("third word dropped") << "A Minor key"
                                        << "A"
                                        << "Minor";
    QTest::newRow("two blanks") << "A  Minor"
                                << "A"
                                << "";
    QTest::newRow("one word") << "CMajor"
                              << ""
                              << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestPluginControl::parses_key_texts()
{
    QFETCH(QString, text);
    const KeyScale parsed = parse_keynote(text);
    QTEST(parsed.key, "key");
    QTEST(parsed.scale, "scale");
}

// A is the first field clicked and B the second. In type 1 the scale takes Downs at A and the key
// at B (C 1, E 5); type 2 takes 1 for Major, 2 for Minor and 3 for Chromatic at A, while its count
// at B depends on both, as Gb gives 9 with Minor but 7 with Major. At 144 dpi points are the 96
// dpi ones times 1.5 with the fraction dropped (133 gives 199), type 2 doubles at 168 dpi, and 240
// dpi keeps the 96 dpi points.
void TestPluginControl::applies_keys_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("density");
    QTest::addColumn<bool>("scaling");
    QTest::addColumn<QString>("key_text");
    QTest::addColumn<Expected>("expected");

    const WindowId plugin = 42;
    auto expect = [plugin] {
        Expected e;
        e.window = plugin;
        return e;
    };
    QTest::newRow("C Major, type 1, 96 dpi")
        << 1 << 96 << true << "C Major"
        << expect().click(142, 133).down(1).enter().click(46, 133).down(1).enter();
    QTest::newRow("C Major, type 1, 144 dpi")
        << 1 << 144 << true << "C Major"
        << expect().click(213, 199).down(1).enter().click(69, 199).down(1).enter();
    QTest::newRow("C Major, type 1, 144 dpi unscaled")
        << 1 << 144 << false << "C Major"
        << expect().click(142, 133).down(1).enter().click(46, 133).down(1).enter();
    // Type 3 takes no Down at A: after the click it focuses and moves 10 pixels lower, then clicks
    // B and takes all Downs there.
    QTest::newRow("A Minor, type 3, 120 dpi")
        << 3 << 120 << true << "A Minor"
        << expect().click(175, 37).focus_and_move(175, 47).click(255, 37).down(10).enter();
    QTest::newRow("Gb Minor, type 2")
        << 2 << 96 << true << "Gb Minor"
        << expect().click(337, 28).down(2).enter().click(279, 28).down(9).enter();
    QTest::newRow("Gb Major, type 2")
        << 2 << 96 << true << "Gb Major"
        << expect().click(337, 28).down(1).enter().click(279, 28).down(7).enter();
    QTest::newRow("F# Minor, type 2")
        << 2 << 96 << true << "F# Minor"
        << expect().click(337, 28).down(2).enter().click(279, 28).down(7).enter();
    QTest::newRow("Bb Chromatic, type 2, 168 dpi")
        << 2 << 168 << true << "Bb Chromatic"
        << expect().click(674, 56).down(3).enter().click(558, 56).down(11).enter();
    QTest::newRow("above 192 dpi no factor")
        << 1 << 240 << true << "E Major"
        << expect().click(142, 133).down(1).enter().click(46, 133).down(5).enter();
    QTest::newRow("C Dorian: unknown scale")
        << 1 << 96 << true << "C Dorian"
        << expect().click(142, 133).enter().click(46, 133).down(1).enter();
    QTest::newRow("Gb Dorian: unknown key")
        << 1 << 96 << true << "Gb Dorian"
        << expect().click(142, 133).enter().click(46, 133).enter();
    QTest::newRow("no blank") << 1 << 96 << true << "CMajor"
                              << expect().click(142, 133).enter().click(46, 133).enter();
    // The scale parses as Major) with its bracket, so only the key is applied.
    QTest::newRow("C(Major)") << 1 << 96 << true << "C(Major)"
                              << expect().click(142, 133).enter().click(46, 133).down(1).enter();
    QTest::newRow("empty text") << 1 << 96 << true << ""
                                << expect().click(142, 133).enter().click(46, 133).enter();
}

void TestPluginControl::applies_keys()
{
    QFETCH(int, type);
    QFETCH(int, density);
    QFETCH(bool, scaling);
    QFETCH(QString, key_text);
    QFETCH(Expected, expected);

    // The plug-in sits two levels below a host, at ids 40 and 41.
    desktop().setLogicalDpi(density);
    const WindowId host = add(desktop(), 40, QStringLiteral("HostMainWindow"));
    const WindowId frame = add(desktop(), 41, QStringLiteral("HostFrame"), host);
    add(desktop(), expected.window, QLatin1String(kPluginClasses[type]), frame);

    TnPluginControl control;
    hold_timer(control);
    control.set_auto_mode(true);
    // Scaling is on by default, as the other rows show; one toggle turns it off and must return
    // false.
    if (!scaling)
        QCOMPARE(control.toggle_dpi_scaling(), false);

    StdoutCapture output;
    control.update_key_string(key_text);
    QCOMPARE(journal_lines(desktop()), expected.journal);
    QCOMPARE(printed_lines(output), expected.printed);
}

// Automatic mode starts off; a key change while it is off, or after it is switched on and off with
// no change in between, posts and prints nothing.
void TestPluginControl::nothing_without_automatic_mode()
{
    add(desktop(), 42, QStringLiteral("AT5PluginWnd"));
    TnPluginControl control;
    hold_timer(control);
    QVERIFY(!control.auto_mode());
    StdoutCapture output;
    control.update_key_string(QStringLiteral("C Major"));
    control.set_auto_mode(true);
    control.set_auto_mode(false);
    control.update_key_string(QStringLiteral("D Minor"));
    QCOMPARE(journal_lines(desktop()), QStringList());
    QCOMPARE(output.text(), QString());
}

void TestPluginControl::failed_posts_are_reported_and_the_sequence_goes_on()
{
    const WindowId plugin = add(desktop(), 42, QStringLiteral("AT5PluginWnd"));
    // Every post to the plug-in now fails with error 5, and each failure prints a line ending in
    // that number.
    desktop().setPostError(plugin, 5);
    TnPluginControl control;
    hold_timer(control);
    control.set_auto_mode(true);
    StdoutCapture output;
    control.update_key_string(QStringLiteral("D Major"));

    // Two clicks and one Down release at A, two clicks and three at B.
    const QStringList printed = printed_lines(output);
    QStringList failures;
    for (int i = 0; i < 8; ++i)
        failures << QStringLiteral("发送窗口消息失败5");
    QCOMPARE(printed, failures);
    const auto journal = desktop().journal();
    // Two for the click, two for one Down and one Enter at A, then two, six for three Downs and
    // one at B; each entry carries error 5, so no failure stops the sequence.
    QCOMPARE(journal.size(), 2 + 2 + 1 + 2 + 6 + 1);
    for (const auto &entry : journal)
        QCOMPARE(entry.error, 5u);
}

// Trees as lists of (id, class, parent id); the plug-in classes are abbreviated AT5, EVO and
// JUCE. Windows are added in order, each below its earlier siblings.
void TestPluginControl::detects_plugins_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("target"); // the window a key application posts to

    // The rows show the walk: the first plug-in in a list of siblings ends that list, a match
    // inside a subtree is replaced by any later match among following siblings or top-level trees,
    // and a plug-in's children are not searched. AT5 announces 5, EVO 6 and JUCE auto tune.
    QTest::newRow("nothing") << QStringList { "1 Host 0", "2 Frame 1" } << false << "" << 0;
    QTest::newRow("top level") << QStringList { "1 Host 0", "2 AT5 0" } << true << "5" << 2;
    QTest::newRow("nested three deep")
        << QStringList { "1 Host 0", "2 Frame 1", "3 View 2", "4 EVO 3" } << true << "6" << 4;
    QTest::newRow("first among siblings ends their walk")
        << QStringList { "1 Host 0", "2 AT5 1", "3 EVO 1", "4 Frame 1", "5 JUCE 4" } << true << "5"
        << 2;
    QTest::newRow("later subtree overwrites")
        << QStringList { "1 Host 0", "2 Frame 1", "3 AT5 2", "4 Other 0", "5 JUCE 4" } << true
        << "auto tune" << 5;
    QTest::newRow("sibling after a subtree match overwrites")
        << QStringList { "1 Host 0", "2 Frame 1", "3 JUCE 2", "4 EVO 1" } << true << "6" << 4;
    QTest::newRow("plug-in children not searched")
        << QStringList { "1 AT5 0", "2 EVO 1" } << true << "5" << 1;
}

void TestPluginControl::detects_plugins()
{
    QFETCH(QStringList, tree);
    QFETCH(int, target);
    const QMap<QString, QString> classes { { "AT5", "AT5PluginWnd" },
        { "EVO", "ATEvoPluginWndClass" }, { "JUCE", "JUCE_17106b9703f" } };
    for (const QString &row : tree) {
        const QStringList parts = row.split(QLatin1Char(' '));
        QVERIFY(add(desktop(), parts.at(0).toULongLong(), classes.value(parts.at(1), parts.at(1)),
                    parts.at(2).toULongLong())
            != 0);
    }

    TnPluginControl control;
    hold_timer(control);
    const QPair<bool, QString> announced = detect(control);
    QTEST(announced.first, "found");
    QTEST(announced.second, "name");

    // A key change shows which window was kept: its first post names the target, and with nothing
    // found nothing is posted.
    control.set_auto_mode(true);
    StdoutCapture output;
    control.update_key_string(QStringLiteral("C Major"));
    const auto journal = desktop().journal();
    if (target == 0) {
        QVERIFY(journal.isEmpty());
    } else {
        QVERIFY(!journal.isEmpty());
        QCOMPARE(journal.first().window, static_cast<WindowId>(target));
    }
}

// A plug-in nested deeper than any host nests one is not searched for, and a pathological tree
// does not exhaust the stack.
void TestPluginControl::deep_window_trees()
{
    // Window 1000 hangs below a chain of Level windows with ids 2 to 29; the first detection must
    // find it.
    WindowId parent = add(desktop(), 1, QStringLiteral("Host"));
    for (WindowId id = 2; id < 30; ++id)
        parent = add(desktop(), id, QStringLiteral("Level"), parent);
    add(desktop(), 1000, QStringLiteral("AT5PluginWnd"), parent);
    TnPluginControl control;
    hold_timer(control);
    QCOMPARE(detect(control), qMakePair(true, QStringLiteral("5")));

    // Adds 199 970 more Level windows under window 29, after the plug-in among its children, with
    // an EVO at the bottom; the second detection must still return and announce AT5.
    for (WindowId id = 30; id < 200000; ++id)
        parent = add(desktop(), id, QStringLiteral("Level"), parent);
    add(desktop(), 2000000, QStringLiteral("ATEvoPluginWndClass"), parent);
    QCOMPARE(detect(control), qMakePair(true, QStringLiteral("5")));
}

// show_plugin(false) hides the detected plug-in's host, not the plug-in itself.
void TestPluginControl::hides_and_restores_the_host()
{
    const WindowId host = add(desktop(), 1, QStringLiteral("Host"));
    const WindowId plugin = add(desktop(), 2, QStringLiteral("AT5PluginWnd"),
        add(desktop(), 3, QStringLiteral("Frame"), host));
    TnPluginControl control;
    hold_timer(control);
    control.show_plugin(false); // nothing found yet: nothing happens
    QVERIFY(desktop().journal().isEmpty());

    QCOMPARE(detect(control).first, true);
    control.show_plugin(false);
    QCOMPARE(desktop().window(host)->visible, false);
    QCOMPARE(desktop().window(plugin)->visible, true);

    // The plug-in goes while its host is hidden: the host that was hidden is shown again.
    desktop().removeWindow(plugin);
    QCOMPARE(detect(control).first, false);
    control.restore_hidden_plugin();
    QCOMPARE(desktop().window(host)->visible, true);
    control.restore_hidden_plugin(); // only once
    // The journal holds the hide and one show, command 9; detections add no entries.
    QCOMPARE(desktop().journal().size(), 2);
    QCOMPARE(desktop().journal().at(1).command, 9);
}

QTEST_GUILESS_MAIN(TestPluginControl)
#include "tst_plugin_control.moc"
