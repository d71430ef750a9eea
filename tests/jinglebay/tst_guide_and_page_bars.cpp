// The guide bar with its class buttons and the page bar with its dots, offscreen: names,
// colours, marks, the signals they send and their hover sizes.
#include "BoardTestSupport.h"
#include "JbAppSetup.h"
#include "QAnchorSigBus.h"
#include "QClassBtn.h"
#include "QGuideWidget.h"
#include "QPageButton.h"
#include "QPageWidget.h"
#include "TestWaits.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using boardtest::rendered_tool_tip;

namespace {
const QStringList colours { "#FF5722", "#E3A300", "#009688", "#4C6EA1", "#19A4DF" };

QPushButton *disc(QClassBtn *button)
{
    return button->findChild<QPushButton *>();
}

QWidget *strip(QClassBtn *button)
{
    return button->findChild<QWidget *>(QStringLiteral("choose_tag"));
}

bool strip_marked(QClassBtn *button)
{
    return strip(button)->styleSheet() != QStringLiteral("background-color:transparent");
}

void send(QWidget *widget, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(widget, &event);
}

QList<QPageButton *> dots_in_layout(QPageWidget &bar)
{
    QList<QPageButton *> dots;
    QLayout *layout = bar.layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *dot = qobject_cast<QPageButton *>(layout->itemAt(i)->widget()))
            dots << dot;
    }
    return dots;
}
} // namespace

class tst_guide_and_page_bars : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void guide_bar_look();
    void class_buttons_data();
    void class_buttons();
    void choosing_keeps_one_mark();
    void minimise_hides_to_tray();
    void close_ends_the_program();
    void hover_zooms_the_disc();
    void page_count_changes();
    void page_click_checks_and_zooms();
    void hover_leaves_checked_dot_alone();
    void narrow_bar_shows_pages_around_the_click();
};

void tst_guide_and_page_bars::initTestCase()
{
    jb_setup_application(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    QVERIFY(!qApp->styleSheet().isEmpty());
}

// The sheet's background shows (the bar draws it first), with the title and the icon.
void tst_guide_and_page_bars::guide_bar_look()
{
    // As a child, so that nothing but its own painting gives it a background.
    QWidget window;
    window.resize(521, 110);
    QGuideWidget bar(&window);
    bar.resize(521, 110);
    const QImage painted = window.grab().toImage();
    QCOMPARE(painted.pixelColor(260, 80), QColor(QStringLiteral("#2F455E")));
    QCOMPARE(bar.findChild<QLabel *>(QStringLiteral("title_label"))->text(),
        QStringLiteral("柯朵坊麦台精灵"));
    QCOMPARE(bar.findChild<QLabel *>(QStringLiteral("app_icon_label"))->styleSheet(),
        QStringLiteral("image: url(:/Jinglebay/Resources/1.png);"));
}

void tst_guide_and_page_bars::class_buttons_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    const QString clef = QString::fromUcs4(U"\U0001D11E");
    QTest::newRow("0 favourites") << 0 << QStringLiteral("常用") << QStringLiteral("常");
    QTest::newRow("1 several characters") << 1 << QStringLiteral("Bells") << QStringLiteral("B");
    QTest::newRow("2 markup") << 2 << QStringLiteral("<b>x</b>") << QStringLiteral("<");
    QTest::newRow("3 ampersand") << 3 << QStringLiteral("&x") << QStringLiteral("&");
    QTest::newRow("4 outside the BMP") << 4 << clef + QStringLiteral("ab") << clef;
    QTest::newRow("5 colours start over")
        << 5 << QStringLiteral("e\u0301t") << QStringLiteral("e\u0301");
    QTest::newRow("6") << 6 << QStringLiteral("Z") << QStringLiteral("Z");
}

// Each class button carries the colour and object name of its index mod 5, shows the first
// character of its name as written and the whole name as tool tip.
void tst_guide_and_page_bars::class_buttons()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, shown);

    QGuideWidget bar;
    for (int i = 0; i < index; ++i)
        bar.add_class_button(QStringLiteral("c%1").arg(i));
    bar.add_class_button(name);
    QClassBtn *button = bar.class_buttons().value(index);
    QVERIFY(button);
    QCOMPARE(button->index(), index);

    QPushButton *circle = disc(button);
    QCOMPARE(circle->objectName(), QStringLiteral("QClassBtn%1").arg(index % 5));
    // Shown as written: an "&" is doubled, so it neither vanishes nor becomes a mnemonic.
    QCOMPARE(circle->text().replace(QStringLiteral("&&"), QStringLiteral("&")), shown);
    QVERIFY(QKeySequence::mnemonic(circle->text()).isEmpty());
    QCOMPARE(rendered_tool_tip(circle->toolTip()), name);

    QVERIFY(!strip_marked(button));
    circle->click();
    const QString colour = colours[index % 5];
    QCOMPARE(strip(button)->styleSheet(), QStringLiteral("background-color:%1").arg(colour));
    const QImage painted = strip(button)->grab().toImage();
    QCOMPARE(painted.pixelColor(7, 1), QColor(colour));
}

void tst_guide_and_page_bars::choosing_keeps_one_mark()
{
    QGuideWidget bar;
    for (const char *name : { "常用", "a", "b", "c" })
        bar.add_class_button(QString::fromUtf8(name));
    const auto buttons = bar.class_buttons();
    QSignalSpy pages(QAnchorSigBus::instance(), SIGNAL(effect_table_change(int)));

    // None is marked at start, although the favourites page is the one shown.
    for (QClassBtn *button : buttons)
        QVERIFY(!strip_marked(button));

    disc(buttons[1])->click();
    disc(buttons[2])->click();
    const auto marked = [&] {
        QList<int> indexes;
        for (QClassBtn *button : buttons) {
            if (strip_marked(button))
                indexes << button->index();
        }
        return indexes;
    };
    QCOMPARE(marked(), QList<int> { 2 });

    // Choosing the marked button again keeps its mark and asks for its page again.
    disc(buttons[2])->click();
    QCOMPARE(marked(), QList<int> { 2 });
    QList<int> seen;
    for (const auto &arguments : qAsConst(pages))
        seen << arguments.at(0).toInt();
    QCOMPARE(seen, (QList<int> { 1, 2, 2 }));
}

void tst_guide_and_page_bars::minimise_hides_to_tray()
{
    QGuideWidget bar;
    QSignalSpy mini(QAnchorSigBus::instance(), SIGNAL(minium_sig(bool)));
    bar.findChild<QPushButton *>(QStringLiteral("minimum_btn"))->click();
    QCOMPARE(mini.count(), 1);
    QCOMPARE(mini.at(0).at(0).toBool(), true);
}

void tst_guide_and_page_bars::close_ends_the_program()
{
    QGuideWidget bar;
    auto *close = bar.findChild<QPushButton *>(QStringLiteral("close_btn"));
    QTimer::singleShot(0, close, &QPushButton::click);
    // Without the close button the loop would only end by this guard, with another code.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

// The whole class button is the hover area; the disc grows by 5 each way and shrinks back.
void tst_guide_and_page_bars::hover_zooms_the_disc()
{
    QGuideWidget bar;
    bar.add_class_button(QStringLiteral("常用"));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QClassBtn *button = bar.class_buttons().first();
    QCOMPARE(disc(button)->size(), QSize(54, 54));
    send(button, QEvent::Enter);
    QTRY_COMPARE(disc(button)->size(), QSize(59, 59));
    send(button, QEvent::Leave);
    QTRY_COMPARE(disc(button)->size(), QSize(54, 54));
    send(button, QEvent::Leave);
    QTest::qWait(kotest::in_process_negative_ms);
    QCOMPARE(disc(button)->size(), QSize(54, 54));
}

// One bar taken through 0 -> 1 -> 3 -> 1 -> 3 pages: the dots in the layout and in the group,
// their pages and colours; a dot taken away is gone.
void tst_guide_and_page_bars::page_count_changes()
{
    struct Step {
        int count;
        QStringList colours;
    };
    const QList<Step> steps {
        { 0, {} },
        { 1, { "#FF5722" } },
        { 3, { "#FF5722", "#E3A300", "#009688" } },
        { 1, { "#FF5722" } },
        { 3, { "#FF5722", "#E3A300", "#009688" } },
    };
    QPageWidget bar;
    QCOMPARE(bar.layout()->count(), 2);
    auto *group = bar.findChild<QButtonGroup *>();
    QVERIFY(group);
    QList<QPointer<QPageButton>> previous;
    for (const Step &step : steps) {
        const QByteArray where = QByteArray::number(step.count) + " pages";
        bar.set_page_count(step.count);
        QCOMPARE(bar.page_count(), step.count);
        // A dot taken away is deleted, not only hidden.
        for (int i = step.count; i < previous.size(); ++i)
            QVERIFY2(previous[i].isNull(), where);
        const auto dots = dots_in_layout(bar);
        QVERIFY2(dots.size() == step.count, where);
        QVERIFY2(bar.layout()->count() == step.count + 2, where);
        // The dots stand between the two spacers.
        QVERIFY2(bar.layout()->itemAt(0)->spacerItem(), where);
        QVERIFY2(bar.layout()->itemAt(bar.layout()->count() - 1)->spacerItem(), where);
        QVERIFY2(group->buttons().size() == step.count, where);
        QVERIFY2(bar.findChildren<QPageButton *>().size() == step.count, where);
        for (int i = 0; i < dots.size(); ++i) {
            QVERIFY2(dots[i]->page() == i + 1, where);
            QVERIFY2(group->buttons().contains(dots[i]), where);
            QVERIFY2(dots[i]->styleSheet()
                    == QStringLiteral("background-color:%1;border-style: none;border-radius: 4px;")
                           .arg(step.colours[i]),
                where);
            QVERIFY2(dots[i]->size() == QSize(8, 8), where);
        }
        previous.clear();
        for (QPageButton *dot : dots)
            previous << dot;
    }
}

void tst_guide_and_page_bars::page_click_checks_and_zooms()
{
    QPageWidget bar;
    bar.set_page_count(3);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy pages(&bar, SIGNAL(page_changed_sig(int)));
    const auto dots = dots_in_layout(bar);

    QTest::mouseClick(dots[0], Qt::LeftButton);
    QVERIFY(dots[0]->isChecked());
    QTRY_COMPARE(dots[0]->size(), QSize(11, 11));
    QTest::mouseClick(dots[1], Qt::LeftButton);
    QVERIFY(!dots[0]->isChecked());
    QVERIFY(dots[1]->isChecked());
    QTRY_COMPARE(dots[0]->size(), QSize(8, 8));
    QTRY_COMPARE(dots[1]->size(), QSize(11, 11));
    QCOMPARE(dots[2]->size(), QSize(8, 8));

    // The checked dot clicked again stays checked and announces its page again.
    QTest::mouseClick(dots[1], Qt::LeftButton);
    QVERIFY(dots[1]->isChecked());
    QCOMPARE(dots[1]->size(), QSize(11, 11));
    QList<int> seen;
    for (const auto &arguments : qAsConst(pages))
        seen << arguments.at(0).toInt();
    QCOMPARE(seen, (QList<int> { 1, 2, 2 }));
}

void tst_guide_and_page_bars::hover_leaves_checked_dot_alone()
{
    QPageWidget bar;
    bar.set_page_count(2);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const auto dots = dots_in_layout(bar);
    dots[0]->click();
    QTRY_COMPARE(dots[0]->size(), QSize(11, 11));
    send(dots[0], QEvent::Leave);
    send(dots[0], QEvent::Enter);
    send(dots[0], QEvent::Leave);
    QTest::qWait(kotest::in_process_negative_ms);
    QCOMPARE(dots[0]->size(), QSize(11, 11));
    QVERIFY(dots[0]->isChecked());

    send(dots[1], QEvent::Enter);
    QTRY_COMPARE(dots[1]->size(), QSize(11, 11));
    send(dots[1], QEvent::Leave);
    QTRY_COMPARE(dots[1]->size(), QSize(8, 8));
}

// A bar too narrow for its 100 dots holds those that fit, consecutive pages in their colours,
// from page 1 until a click; a click centres its page, which alone stays checked and enlarged
// as the row moves on; the bar asks for no more width whatever the count.
void tst_guide_and_page_bars::narrow_bar_shows_pages_around_the_click()
{
    QPageWidget bar;
    bar.setFixedWidth(200);
    bar.set_page_count(3);
    const int narrowest = bar.minimumSizeHint().width();
    bar.set_page_count(100);
    QCOMPARE(bar.minimumSizeHint().width(), narrowest);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy pages(&bar, SIGNAL(page_changed_sig(int)));

    auto shown_pages = [&bar] {
        QList<int> numbers;
        for (QPageButton *dot : dots_in_layout(bar)) {
            numbers << dot->page();
            if (dot->styleSheet()
                != QStringLiteral("background-color:%1;border-style: none;border-radius: 4px;")
                       .arg(colours[(dot->page() - 1) % 5]))
                numbers << -1;
        }
        return numbers;
    };
    QList<int> shown = shown_pages();
    const int fit = shown.size();
    QVERIFY2(fit > 3 && fit < 20, qPrintable(QString::number(fit)));
    for (int i = 0; i < fit; ++i)
        QCOMPARE(shown[i], 1 + i);

    // The right end's dot: its page comes to the middle, the pages after it into view.
    QTest::mouseClick(dots_in_layout(bar).last(), Qt::LeftButton);
    QCOMPARE(pages.takeFirst().at(0).toInt(), fit);
    shown = shown_pages();
    QCOMPARE(shown.size(), fit);
    QCOMPARE(shown.indexOf(fit), fit / 2);
    for (int i = 1; i < fit; ++i)
        QCOMPARE(shown[i], shown[0] + i);
    for (QPageButton *dot : dots_in_layout(bar)) {
        QCOMPARE(dot->isChecked(), dot->page() == fit);
        QTRY_COMPARE(dot->size(), dot->page() == fit ? QSize(11, 11) : QSize(8, 8));
    }

    // At the row's end the last page stays at the right end.
    for (int step = 0; dots_in_layout(bar).last()->page() != 100; ++step) {
        QVERIFY(step < 100);
        QTest::mouseClick(dots_in_layout(bar).last(), Qt::LeftButton);
    }
    QTest::mouseClick(dots_in_layout(bar).last(), Qt::LeftButton);
    QCOMPARE(pages.last().at(0).toInt(), 100);
    QCOMPARE(shown_pages().last(), 100);
    QVERIFY(dots_in_layout(bar).last()->isChecked());

    // Fewer pages take the clicked one away: the row starts at page 1 again, nothing checked.
    bar.set_page_count(50);
    shown = shown_pages();
    QCOMPARE(shown.first(), 1);
    QCOMPARE(shown.size(), fit);
    for (QPageButton *dot : dots_in_layout(bar))
        QVERIFY(!dot->isChecked());
    bar.set_page_count(2);
    QCOMPARE(shown_pages(), (QList<int> { 1, 2 }));
}

QTEST_MAIN(tst_guide_and_page_bars)
#include "tst_guide_and_page_bars.moc"
