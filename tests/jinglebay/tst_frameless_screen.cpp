// The real programs' frameless windows on the screen of an X server without a compositing
// manager, looked at as a user does: Jinglebay's main window and Tonalis's login window on a
// desktop painted in one colour, on a server with the Composite extension (where a translucent
// window would be redirected and painted whole, black in its margin) and on one without it. The
// desktop must show all round the panel, nowhere black, and the window must have an opaque
// (24-bit) visual.
#include "JinglebayRun.h"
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
    for (const QString &program : { QStringLiteral("Jinglebay"), QStringLiteral("Tonalis") }) {
        QTest::newRow(qPrintable(program + QStringLiteral(", Composite extension"))) << program << true;
        QTest::newRow(qPrintable(program + QStringLiteral(", no Composite extension")))
            << program << false;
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
    m_jinglebay.reset();
    m_tonalis.reset();
    // A server of the row's kind, started with -noreset so the painting stays; no window or
    // compositing manager runs on it.
    XvfbDisplay &xvfb = m_desk.display();
    const QStringList without = composite
        ? QStringList()
        : QStringList { QStringLiteral("-extension"), QStringLiteral("Composite") };
    if (!xvfb.start(QStringLiteral("1024x768x24"), without))
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb does not start: ") + xvfb.error());
    xvfb.use_as_default();
    const QString painting = painted::paint_root(xvfb.display());
    if (!painting.isEmpty())
        KO_REAL_PART_MISSING(painting);

    const QString window = open(program);
    QVERIFY2(!window.isEmpty(), qPrintable(program + QStringLiteral(" showed no window")));
    const painted::AroundWindow seen = painted::look_at(xvfb.display(), window,
        QDir(m_home).filePath(QStringLiteral("%1-%2.png")
                                  .arg(program, composite ? "composite" : "no-composite")));
    QVERIFY2(seen.is_clean(), qPrintable(seen.describe()));
    // An opaque visual: a translucent one would be redirected and painted whole where the
    // server has the Composite extension.
    QVERIFY2(seen.depth == 24, qPrintable(seen.describe()));
}

QTEST_GUILESS_MAIN(tst_frameless_screen)
#include "tst_frameless_screen.moc"
