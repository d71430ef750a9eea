/*
 * Tests how the display scale is derived: snap_display_scale rounds a width ratio to a quarter
 * step between 1 and 2, and display_scale applies it only when the Windows facts report Windows 10
 * at release 1607 or later. ScriptedWindowsFacts lets each row set the Windows 10 check, the
 * ReleaseId value and the monitor widths, and is installed through setWindowsFacts. cleanup clears
 * that injection so the last test sees the platform's own facts.
 */
#include "KoDisplayScale.h"
#include "WindowsFacts.h"

#include <QtTest>

namespace {

using ko::platform::MonitorWidths;

// Windows facts as a test states them.
class ScriptedWindowsFacts final : public ko::platform::WindowsFacts {
public:
    // Each field is returned unchanged by the override of the same fact; an empty release means no
    // ReleaseId was read.
    bool windows10 = false;
    std::optional<QByteArray> release;
    MonitorWidths widths;

    bool isWindows10() const override { return windows10; }
    std::optional<QByteArray> releaseId() const override { return release; }
    MonitorWidths desktopMonitorWidths() const override { return widths; }
};

} // namespace

class TestDisplayScale : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void snapping_data();
    void snapping();
    void windows_facts_data();
    void windows_facts();
    void this_system_is_not_windows10();
};

void TestDisplayScale::cleanup()
{
    ko::platform::setWindowsFacts(nullptr);
}

void TestDisplayScale::snapping_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("scale");
    // Thresholds: below 1.1 gives 1, up to 1.4 gives 1.25, up to 1.6 gives 1.5, up to 1.8 gives
    // 1.75, and anything from 1.8 up is capped at 2, e.g. 1.39 → 1.25 and 2.5 → 2.
    const double rows[][2]
        = { { 0.5, 1 }, { 1.0, 1 }, { 1.09, 1 }, { 1.1, 1.25 }, { 1.39, 1.25 }, { 1.4, 1.5 },
              { 1.59, 1.5 }, { 1.6, 1.75 }, { 1.79, 1.75 }, { 1.8, 2 }, { 2.0, 2 }, { 2.5, 2 } };
    for (const auto &row : rows)
        QTest::addRow("%g", row[0]) << row[0] << row[1];
}

void TestDisplayScale::snapping()
{
    QFETCH(double, ratio);
    QFETCH(double, scale);
    QCOMPARE(snap_display_scale(ratio), scale);
}

void TestDisplayScale::windows_facts_data()
{
    QTest::addColumn<bool>("windows10");
    QTest::addColumn<bool>("hasRelease");
    QTest::addColumn<QByteArray>("release");
    QTest::addColumn<int>("logical");
    QTest::addColumn<int>("physical");
    QTest::addColumn<bool>("release1607");
    QTest::addColumn<double>("scale");

    // The ratio is physical over logical width: 1920 / 1536 = 1.25, 2560 / 1280 = 2 and 1920 /
    // 1280 = 1.5.
    QTest::newRow("1607 at 125%") << true << true << QByteArray("1607") << 1536 << 1920 << true
                                  << 1.25;
    QTest::newRow("2009 at 200%") << true << true << QByteArray("2009") << 1280 << 2560 << true
                                  << 2.0;
    QTest::newRow("1703 at 150%") << true << true << QByteArray("1703") << 1280 << 1920 << true
                                  << 1.5;
    QTest::newRow("1809 unscaled")
        << true << true << QByteArray("1809") << 1920 << 1920 << true << 1.0;
    // 2112 / 1920 = 1.1, the lowest ratio that snaps to 1.25.
    QTest::newRow("ratio 1.1 exactly")
        << true << true << QByteArray("1607") << 1920 << 2112 << true << 1.25;
    // Releases before 1607 and systems that are not Windows 10 keep scale 1.0, even when the
    // widths give 1.25.
    QTest::newRow("1511") << true << true << QByteArray("1511") << 1536 << 1920 << false << 1.0;
    QTest::newRow("Windows 8.1") << false << false << QByteArray() << 1536 << 1920 << false << 1.0;
    QTest::newRow("not Windows 10, release read")
        << false << true << QByteArray("2009") << 1536 << 1920 << false << 1.0;
    QTest::newRow("ReleaseId missing")
        << true << false << QByteArray() << 1536 << 1920 << false << 1.0;
    QTest::newRow("ReleaseId empty")
        << true << true << QByteArray() << 1536 << 1920 << false << 1.0;
    // The release is read as a leading number: text after the digits and blanks before them are
    // ignored, while text with no number or a negative number counts as below 1607.
    QTest::newRow("text after the number")
        << true << true << QByteArray("1607b") << 1536 << 1920 << true << 1.25;
    QTest::newRow("leading blanks")
        << true << true << QByteArray("  1709") << 1536 << 1920 << true << 1.25;
    QTest::newRow("not a number") << true << true << QByteArray("abc") << 1536 << 1920 << false
                                  << 1.0;
    QTest::newRow("negative") << true << true << QByteArray("-2004") << 1536 << 1920 << false
                              << 1.0;
    QTest::newRow("beyond any int")
        << true << true << QByteArray("99999999999999999999") << 1536 << 1920 << true << 1.25;
    // Zero widths mean no usable ratio, so the scale stays 1.0 even on a qualifying release.
    QTest::newRow("monitor unknown") << true << true << QByteArray("1607") << 0 << 0 << true << 1.0;
}

void TestDisplayScale::windows_facts()
{
    QFETCH(bool, windows10);
    QFETCH(bool, hasRelease);
    QFETCH(QByteArray, release);
    QFETCH(int, logical);
    QFETCH(int, physical);
    QFETCH(bool, release1607);
    QFETCH(double, scale);

    ScriptedWindowsFacts facts;
    facts.windows10 = windows10;
    if (hasRelease)
        facts.release = release;
    facts.widths = { logical, physical };
    ko::platform::setWindowsFacts(&facts);

    QCOMPARE(is_windows10_1607(), release1607);
    QCOMPARE(display_scale(), scale);
    // A display counts as scaled exactly when its scale is above 1.
    QCOMPARE(is_scaled_display(), scale > 1.0);
}

void TestDisplayScale::this_system_is_not_windows10()
{
    // With no facts injected, the platform's own facts are used; this host is expected not to be
    // Windows 10 and to have no ReleaseId.
    const ko::platform::WindowsFacts &facts = ko::platform::windowsFacts();
    QVERIFY(!facts.isWindows10());
    QVERIFY(!facts.releaseId());
    // The screen's widths are still real: the offscreen platform's screen is unscaled.
    const MonitorWidths widths = facts.desktopMonitorWidths();
    QVERIFY(widths.logical > 0);
    QCOMPARE(widths.physical, widths.logical);

    QVERIFY(!is_windows10_1607());
    QCOMPARE(display_scale(), 1.0);
    QVERIFY(!is_scaled_display());
}

// QTEST_MAIN creates an application object with a GUI, so a screen exists for
// this_system_is_not_windows10 to measure.
QTEST_MAIN(TestDisplayScale)

#include "tst_display_scale.moc"
