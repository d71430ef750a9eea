// The real programs' frameless windows on the screen, looked at as a user does (the server's
// own screen file, not GetImage on the root, which shows a shaped window's cut-away margin
// black): Jinglebay's main window and Tonalis's login window on a desktop painted in one
// colour, on a server with the Composite extension and on one without it, with no compositing
// manager (the window cut to its panel), and with one running (the desktop seen through the
// window's translucent margin). Whatever the window's visual, the desktop must show all round
// the panel, nowhere black.
#include "JinglebayRun.h"
#include "ManagedDesktop.h"
#include "PaintedDesktop.h"
#include "RealPartRequired.h"
#include "StandInServer.h"
#include "TonalisProcess.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

#include <memory>

class tst_frameless_screen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void desktop_shows_round_the_panel_data();
    void desktop_shows_round_the_panel();

private:
    // Starts the program the row names on the desk's display; the id of its window, or empty.
    QString open(const QString &program);

    // The test's own home folder, where the pictures go (the audio set-up moves HOME).
    const QString m_home = QDir::homePath();
    jbtest::JinglebayDesk m_desk;
    StandInServer m_server;
    std::unique_ptr<jbtest::JinglebayProcess> m_jinglebay;
    std::unique_ptr<TonalisProcess> m_tonalis;
    std::unique_ptr<ManagedDesktop> m_desktop;
};

void tst_frameless_screen::initTestCase()
{
    if (!m_desk.start_real_parts())
        KO_REAL_PART_MISSING(m_desk.error());
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));
    // Jinglebay's menu stays unanswered, so its window keeps the look it opens with; Tonalis is
    // signed out, so it opens its login window.
    QVERIFY2(m_server.start(QJsonObject { { "commands",
                 QJsonObject { { "7002", QJsonObject { { "delay_ms", 3600000 } } },
                     { "6102", QJsonObject { { "respond", "err: ERROR_UNKNOW cmd: 6102" } } } } } }),
        qPrintable(m_server.error()));
}

void tst_frameless_screen::desktop_shows_round_the_panel_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("composite");
    QTest::addColumn<bool>("compositor");
    for (const QString &program : { QStringLiteral("Jinglebay"), QStringLiteral("Tonalis") }) {
        QTest::newRow(qPrintable(program + QStringLiteral(", Composite extension")))
            << program << true << false;
        QTest::newRow(qPrintable(program + QStringLiteral(", no Composite extension")))
            << program << false << false;
        QTest::newRow(qPrintable(program + QStringLiteral(", compositing manager")))
            << program << true << true;
    }
}

QString tst_frameless_screen::open(const QString &program)
{
    const QString display = m_desk.display().display();
    if (program == QLatin1String("Jinglebay")) {
        m_desk.fresh_appdata();
        m_jinglebay = std::make_unique<jbtest::JinglebayProcess>();
        if (!m_jinglebay->start(m_desk, m_server.base_url()))
            return {};
        return painted::window_of(display, m_jinglebay->pid());
    }
    m_tonalis = std::make_unique<TonalisProcess>();
    if (!m_tonalis->start(m_server.base_url(), true, display))
        return {};
    return painted::window_of(display, m_tonalis->pid());
}

void tst_frameless_screen::desktop_shows_round_the_panel()
{
    QFETCH(QString, program);
    QFETCH(bool, composite);
    QFETCH(bool, compositor);
    m_jinglebay.reset();
    m_tonalis.reset();
    m_desktop.reset();
    // A server of the row's kind, started with -noreset so the painting stays; no window
    // manager runs on it, a compositing manager only where the row says.
    XvfbDisplay &xvfb = m_desk.display();
    const QStringList without = composite
        ? QStringList()
        : QStringList { QStringLiteral("-extension"), QStringLiteral("Composite") };
    if (!xvfb.start(QStringLiteral("1024x768x24"), without))
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb does not start: ") + xvfb.error());
    xvfb.use_as_default();
    const QString painting = painted::paint_root(xvfb);
    if (!painting.isEmpty())
        KO_REAL_PART_MISSING(painting);
    if (compositor) {
        m_desktop = std::make_unique<ManagedDesktop>(xvfb.display());
        if (!m_desktop->start_compositor())
            KO_REAL_PART_MISSING(m_desktop->error());
    }

    const QString window = open(program);
    QVERIFY2(!window.isEmpty(), qPrintable(program + QStringLiteral(" showed no window")));
    const QString kind = compositor ? QStringLiteral("compositor")
        : composite                     ? QStringLiteral("composite")
                                        : QStringLiteral("no-composite");
    const painted::AroundWindow seen = painted::look_at(
        xvfb, window, QDir(m_home).filePath(QStringLiteral("%1-%2.png").arg(program, kind)));
    QVERIFY2(seen.is_clean(), qPrintable(seen.describe()));
}

QTEST_GUILESS_MAIN(tst_frameless_screen)
#include "tst_frameless_screen.moc"
