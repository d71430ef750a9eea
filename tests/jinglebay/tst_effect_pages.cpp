// The effect pages offscreen, with a real store and the real player on fast null ALSA devices:
// grid shapes, pages of 15, the playing mark (by click, by the bus from another thread, through
// the style sheet), and names shown as written.
#include "AnchorEffect.h"
#include "BoardTestSupport.h"
#include "QAnchorSigBus.h"
#include "QEffectButton.h"
#include "QEffectPlayer.h"
#include "QEffectTableWidget.h"
#include "QPageButton.h"
#include "QPageWidget.h"
#include "RealPartRequired.h"

#include <QKeySequence>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <thread>

using namespace boardtest;

namespace {
QStringList names_of(const QList<QEffectButton *> &cells)
{
    QStringList names;
    for (QEffectButton *cell : cells)
        names << effect_btn(cell)->text();
    return names;
}

// A class page holding effects named prefix1 .. prefixN.
void fill(QEffectTableWidget &page, const QString &prefix, int count)
{
    for (int i = 1; i <= count; ++i)
        page.add_effect_button(register_effect(prefix + QString::number(i)));
}
} // namespace

class tst_effect_pages : public QObject {
    Q_OBJECT

    BoardEnvironment m_env;
    QString m_missing;

private slots:
    void initTestCase();
    void cleanup();
    void grid_shapes_data();
    void grid_shapes();
    void pages_of_fifteen();
    void page_bar_shows_its_page();
    void click_plays_and_marks_one_cell();
    void end_of_playback_unmarks_every_page();
    void mark_repaints_at_once();
    void missing_file_is_marked_until_the_player_answers();
    void names_shown_as_written_data();
    void names_shown_as_written();
};

void tst_effect_pages::initTestCase()
{
    QString why;
    if (!m_env.start(&why))
        KO_REAL_PART_MISSING(why);
    m_missing = m_env.folder() + QStringLiteral("/no such file.mp3");
}

void tst_effect_pages::cleanup()
{
    take_notices();
    flush_deleted();
}

void tst_effect_pages::grid_shapes_data()
{
    QTest::addColumn<bool>("is_common");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSize>("cell");
    QTest::addColumn<bool>("page_bar");
    QTest::newRow("favourites") << true << 6 << 2 << QSize(148, 39) << false;
    QTest::newRow("class page") << false << 5 << 3 << QSize(89, 39) << true;
}

// The grid's shape, the size of its cells, the page bar, and the rows and columns fitted to
// the table on every resize.
void tst_effect_pages::grid_shapes()
{
    QFETCH(bool, is_common);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QSize, cell);
    QFETCH(bool, page_bar);

    QEffectTableWidget page(is_common);
    QCOMPARE(page.rows(), rows);
    QCOMPARE(page.columns(), columns);
    QCOMPARE(page.findChild<QPageWidget *>()->isVisibleTo(&page), page_bar);

    auto effect = register_effect(QStringLiteral("shape"));
    if (is_common)
        page.add_common_item(effect->md5(), 0, 0);
    else
        page.add_effect_button(effect);
    QVERIFY(page.cell(0, 0));
    QCOMPARE(page.cell(0, 0)->size(), cell);

    auto *table = page.findChild<QTableWidget *>(QStringLiteral("btn_table"));
    for (const QSize size : { QSize(489, 582), QSize(433, 397), QSize(601, 611) }) {
        page.resize(size);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(page.size(), size);
        for (int r = 0; r < rows; ++r)
            QCOMPARE(table->rowHeight(r), table->height() / rows);
        for (int c = 0; c < columns; ++c)
            QCOMPARE(table->columnWidth(c), table->width() / columns);
    }
}

void tst_effect_pages::pages_of_fifteen()
{
    QEffectTableWidget page(false);
    auto *bar = page.findChild<QPageWidget *>();
    fill(page, QStringLiteral("p"), 16);
    QCOMPARE(bar->findChildren<QPageButton *>().size(), 2);

    page.show_page(2);
    QCOMPARE(page.cells().size(), 1);
    QVERIFY(page.cell(0, 0));
    QCOMPARE(effect_btn(page.cell(0, 0))->text(), QStringLiteral("p16"));

    page.show_page(1);
    QStringList first_fifteen;
    for (int i = 1; i <= 15; ++i)
        first_fifteen << QStringLiteral("p%1").arg(i);
    QCOMPARE(names_of(page.cells()), first_fifteen);
    QCOMPARE(effect_btn(page.cell(1, 0))->text(), QStringLiteral("p4"));

    // Page 0 is no page; page 3 lies beyond the effects.
    const auto shown = page.cells();
    page.show_page(0);
    QCOMPARE(page.cells(), shown);
    page.show_page(3);
    QVERIFY(page.cells().isEmpty());

    // A page bar with no effects has no dots; 15 effects make one page, 30 two, 31 three.
    QEffectTableWidget other(false);
    auto *other_bar = other.findChild<QPageWidget *>();
    QCOMPARE(other_bar->page_count(), 0);
    fill(other, QStringLiteral("q"), 15);
    QCOMPARE(other_bar->page_count(), 1);
    fill(other, QStringLiteral("r"), 15);
    QCOMPARE(other_bar->page_count(), 2);
    fill(other, QStringLiteral("s"), 1);
    QCOMPARE(other_bar->page_count(), 3);
}

void tst_effect_pages::page_bar_shows_its_page()
{
    QEffectTableWidget page(false);
    fill(page, QStringLiteral("b"), 16);
    page.show_page(1);
    const auto dots = page.findChild<QPageWidget *>()->findChildren<QPageButton *>();
    QCOMPARE(dots.size(), 2);
    // The program's own show_page(1) checks no dot.
    for (QPageButton *dot : dots)
        QVERIFY(!dot->isChecked());
    dots[1]->click();
    QCOMPARE(names_of(page.cells()), QStringList { QStringLiteral("b16") });
    dots[0]->click();
    QCOMPARE(page.cells().size(), 15);
}

// A click asks the player to play the cell's effect, then marks the cell at once and unmarks
// the cell clicked before it.
void tst_effect_pages::click_plays_and_marks_one_cell()
{
    QEffectTableWidget page(false);
    auto x = register_effect(QStringLiteral("x"), QStringLiteral("c"), m_missing);
    auto y = register_effect(QStringLiteral("y"), QStringLiteral("c"), m_missing);
    page.add_effect_button(x);
    page.add_effect_button(y);
    QEffectButton *cell_x = page.cell(0, 0);
    QEffectButton *cell_y = page.cell(0, 1);

    QStringList order;
    auto recorder = connect(QEffectPlayer::instance(), &QEffectPlayer::play,
        [&](const QString &md5, const QString &path) {
            order << QStringLiteral("play %1 %2").arg(md5, path);
        });
    connect(cell_x, &QEffectButton::clicked, [&] { order << QStringLiteral("clicked"); });

    effect_btn(cell_x)->click();
    disconnect(recorder);
    QCOMPARE(order,
        (QStringList {
            QStringLiteral("play %1 %2").arg(x->md5(), m_missing), QStringLiteral("clicked") }));
    QVERIFY(cell_x->is_playing());
    QCOMPARE(cell_x->property("playing").toBool(), true);

    effect_btn(cell_y)->click();
    QVERIFY(!cell_x->is_playing());
    QCOMPARE(cell_x->property("playing").toBool(), false);
    QVERIFY(cell_y->is_playing());
}

// The player reports from its own threads; every cell of that effect, on every page, follows.
void tst_effect_pages::end_of_playback_unmarks_every_page()
{
    QEffectTableWidget first(false);
    QEffectTableWidget second(false);
    QEffectTableWidget favourites(true);
    auto shared = register_effect(QStringLiteral("shared"));
    auto other = register_effect(QStringLiteral("other"));
    first.add_effect_button(shared);
    first.add_effect_button(other);
    first.add_effect_button(shared);
    second.add_effect_button(shared);
    favourites.add_common_item(shared->md5(), 0, 0);
    QList<QEffectButton *> cells_of_shared { first.cell(0, 0), first.cell(0, 2), second.cell(0, 0),
        favourites.cell(0, 0) };
    for (QEffectButton *cell : cells_of_shared) {
        QVERIFY(cell);
        cell->set_playing(true);
    }
    first.cell(0, 1)->set_playing(true);

    std::thread worker(
        [md5 = shared->md5()] { emit QAnchorSigBus::instance()->playing_sig(md5, false); });
    worker.join();
    for (QEffectButton *cell : cells_of_shared)
        QTRY_VERIFY(!cell->is_playing());
    QVERIFY(first.cell(0, 1)->is_playing());
}

// The sheet paints the mark as soon as it is set: a grab right after shows the new colour. The
// page is grabbed, not the cell alone, so that only the cell's own painting colours it.
void tst_effect_pages::mark_repaints_at_once()
{
    QEffectTableWidget page(false);
    page.add_effect_button(register_effect(QStringLiteral("colour")));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QEffectButton *cell = page.cell(0, 0);
    const auto colour_at_edge = [&] {
        const QPoint spot = cell->mapTo(&page, QPoint(2, cell->height() / 2));
        return page.grab().toImage().pixelColor(spot);
    };
    QCOMPARE(colour_at_edge(), QColor(QStringLiteral("#395371")));
    cell->set_playing(true);
    QCOMPARE(colour_at_edge(), QColor(QStringLiteral("#009798")));
    cell->set_playing(false);
    QCOMPARE(colour_at_edge(), QColor(QStringLiteral("#395371")));
}

// The real player cannot open the file and reports the effect as not playing.
void tst_effect_pages::missing_file_is_marked_until_the_player_answers()
{
    QEffectTableWidget page(false);
    auto effect = register_effect(QStringLiteral("missing"), QStringLiteral("c"), m_missing);
    page.add_effect_button(effect);
    QEffectButton *cell = page.cell(0, 0);
    QSignalSpy reports(QAnchorSigBus::instance(), SIGNAL(playing_sig(QString, bool)));

    effect_btn(cell)->click();
    QVERIFY(cell->is_playing());
    QTRY_VERIFY_WITH_TIMEOUT(!cell->is_playing(), 10000);
    bool answered = false;
    for (const auto &arguments : qAsConst(reports))
        answered |= arguments.at(0).toString() == effect->md5() && !arguments.at(1).toBool();
    QVERIFY(answered);
}

void tst_effect_pages::names_shown_as_written_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("markup") << QStringLiteral("<b>x</b>");
    QTest::newRow("ampersand") << QStringLiteral("A&B");
    QTest::newRow("both") << QStringLiteral("<i>&amp;</i> & co");
}

// The cell's text and tool tip show the characters of the name, on both kinds of page, and so
// does the notice of an add.
void tst_effect_pages::names_shown_as_written()
{
    QFETCH(QString, name);
    auto effect = register_effect(name);
    QEffectTableWidget page(false);
    QEffectTableWidget favourites(true);
    page.add_effect_button(effect);
    favourites.add_common_item(effect->md5(), 0, 0);
    for (QEffectButton *cell : { page.cell(0, 0), favourites.cell(0, 0) }) {
        QVERIFY(cell);
        QPushButton *button = effect_btn(cell);
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        QCOMPARE(button->text().replace(QStringLiteral("&&"), QStringLiteral("&")), name);
        QCOMPARE(rendered_tool_tip(button->toolTip()), name);
    }
    add_comm_btn(page.cell(0, 0))->click();
    const Notice notice = take_notices();
    QCOMPARE(notice.text, name);
    QVERIFY(notice.text_plain);
}

QTEST_MAIN(tst_effect_pages)
#include "tst_effect_pages.moc"
