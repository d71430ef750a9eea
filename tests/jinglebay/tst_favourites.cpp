// The favourites page and the cells that feed it, offscreen, with a real store in a temporary
// folder, the fake hotkey backend and the real player on null ALSA devices: adding, the limit
// of 12, removing, order, failures of the store, stale favourites, shortcuts, and the cell last
// clicked surviving rebuilds.
#include "AnchorEffect.h"
#include "AnchorEffectRegistry.h"
#include "BoardTestSupport.h"
#include "FakeHotkeyBackend.h"
#include "KoCommonAudioTable.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "QAnchorSigBus.h"
#include "QEffectButton.h"
#include "QEffectPlayer.h"
#include "QEffectTableWidget.h"
#include "QShortCutMgr.h"
#include "QShortCutSetting.h"
#include "QWarningWidget.h"
#include "RealPartRequired.h"
#include "StoreTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace boardtest;
using ko::platform::FakeHotkeyBackend;
using Pair = ko::platform::GlobalHotkey::NativeShortcut;

namespace {
const QString add_title = QStringLiteral("添加到常用");
const QString full_text = QStringLiteral("超过常用数量限制");
const QString failed_text = QStringLiteral("添加失败");

QStringList names_of(const QList<QEffectButton *> &cells)
{
    QStringList names;
    for (QEffectButton *cell : cells)
        names << effect_btn(cell)->text();
    return names;
}

QStringList digests_of(const QList<std::shared_ptr<AnchorEffect>> &effects)
{
    QStringList digests;
    for (const auto &effect : effects)
        digests << effect->md5();
    return digests;
}

KoCommonAudioTable &table()
{
    return *KoLocalDb::instance()->common_audio_table();
}

// Stores the effect as a favourite with the pair, as an earlier run would have left it.
void store_favourite(const std::shared_ptr<AnchorEffect> &effect, int modifier = 0, int key = 0)
{
    const std::string md5 = effect->md5().toStdString();
    table().add_common(md5);
    table().set_shortcut(md5, modifier, key);
}

// The main window's two kinds of page: the favourites and one class page.
struct Board {
    QEffectTableWidget favourites { true };
    QEffectTableWidget page { false };
};
} // namespace

class tst_favourites : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHotkeyBackend::Scope> m_fake;
    BoardEnvironment m_env;
    QString m_store;

    FakeHotkeyBackend &fake() { return m_fake->backend(); }
    // Effects named prefix1 .. prefixN, registered.
    static QList<std::shared_ptr<AnchorEffect>> effects(const QString &prefix, int count)
    {
        QList<std::shared_ptr<AnchorEffect>> made;
        for (int i = 1; i <= count; ++i)
            made << register_effect(prefix + QString::number(i));
        return made;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void add_then_remove();
    void thirteenth_add_is_refused();
    void order_kept_across_rebuilds();
    void adding_a_favourite_again_keeps_its_shortcut();
    void adds_while_another_program_reads();
    void failure_boxes_data();
    void failure_boxes();
    void add_box_fits_the_screen_data();
    void add_box_fits_the_screen();
    void shortcut_label_data();
    void shortcut_label();
    void stored_shortcut_survives_rebuild_and_plays_once();
    void clearing_the_shortcut_ungrabs_it();
    void shortcut_dialog_data();
    void shortcut_dialog();
    void thirteen_stored_click_rebuild_click();
    void press_before_deferred_delete_then_click();
    void stale_favourites_data();
    void stale_favourites();
    void good_menu_without_effects_drops_every_favourite();
};

void tst_favourites::initTestCase()
{
    m_fake = std::make_unique<FakeHotkeyBackend::Scope>();
    QString why;
    if (!m_env.start(&why))
        KO_REAL_PART_MISSING(why);
    QShortCutMgr::instance();
    emit QAnchorSigBus::instance()->shortcut_enable_sig(true);
}

void tst_favourites::init()
{
    m_store = m_env.fresh_store();
    fake().clearJournal();
}

void tst_favourites::cleanup()
{
    take_notices();
    flush_deleted();
    // Every cell that went took its hotkey with it.
    QCOMPARE(fake().grabbedCount(), 0);
}

// A class cell adds its effect: the row is stored, the favourites page shows it, the add button
// hides. "移出常用" takes it out again and the class cell offers the add once more.
void tst_favourites::add_then_remove()
{
    Board board;
    auto effect = register_effect(QStringLiteral("fanfare"));
    board.page.add_effect_button(effect);
    QEffectButton *cell = board.page.cell(0, 0);
    QVERIFY(!add_comm_btn(cell)->isHidden());
    QCOMPARE(add_comm_btn(cell)->toolTip(), add_title);

    add_comm_btn(cell)->click();
    QCOMPARE(stored_favourites(), QStringList { effect->md5() });
    QCOMPARE(names_of(board.favourites.cells()), QStringList { QStringLiteral("fanfare") });
    QVERIFY(add_comm_btn(cell)->isHidden());
    const Notice notice = take_notices();
    QCOMPARE(notice.count, 1);
    QCOMPARE(notice.title, add_title);
    QCOMPARE(notice.text, QStringLiteral("fanfare"));
    QCOMPARE(notice.interval_ms, 1000);

    QPointer<QEffectButton> favourite = board.favourites.cell(0, 0);
    choose_menu_entry(favourite, QStringLiteral("移出常用"));
    QVERIFY(stored_favourites().isEmpty());
    QVERIFY(board.favourites.cells().isEmpty());
    flush_deleted();
    QVERIFY(favourite.isNull());

    board.page.refresh();
    QVERIFY(!add_comm_btn(cell)->isHidden());
}

void tst_favourites::thirteenth_add_is_refused()
{
    Board board;
    const auto made = effects(QStringLiteral("limit"), 13);
    for (const auto &effect : made)
        board.page.add_effect_button(effect);
    for (int i = 0; i < 12; ++i) {
        add_comm_btn(board.page.cells()[i])->click();
        QCOMPARE(take_notices().text, made[i]->name());
    }
    QEffectButton *thirteenth = board.page.cells()[12];
    add_comm_btn(thirteenth)->click();
    const Notice notice = take_notices();
    QCOMPARE(notice.title, add_title);
    QCOMPARE(notice.text, full_text);
    QCOMPARE(stored_favourites(), digests_of(made.mid(0, 12)));
    QCOMPARE(board.favourites.cells().size(), 12);
    QVERIFY(!add_comm_btn(thirteenth)->isHidden());
}

void tst_favourites::order_kept_across_rebuilds()
{
    const auto made = effects(QStringLiteral("order"), 3);
    // Stored in an order that is neither the names' nor the digests'.
    const QList<std::shared_ptr<AnchorEffect>> stored { made[2], made[0], made[1] };
    for (const auto &effect : stored)
        store_favourite(effect);
    QEffectTableWidget favourites(true);
    for (int round = 0; round < 3; ++round) {
        favourites.refresh();
        QCOMPARE(names_of(favourites.cells()),
            (QStringList {
                QStringLiteral("order3"), QStringLiteral("order1"), QStringLiteral("order2") }));
        // Row by row: two to a row.
        QCOMPARE(effect_btn(favourites.cell(1, 0))->text(), QStringLiteral("order2"));
    }
    QCOMPARE(stored_favourites(), digests_of(stored));

    // Showing the page reads the store again.
    table().remove_common(made[0]->md5().toStdString());
    favourites.refresh();
    QCOMPARE(names_of(favourites.cells()),
        (QStringList { QStringLiteral("order3"), QStringLiteral("order2") }));
}

// A second cell of a favourite effect that still offers the add changes neither the page nor
// the stored shortcut; the notice names the effect all the same.
void tst_favourites::adding_a_favourite_again_keeps_its_shortcut()
{
    Board board;
    auto effect = register_effect(QStringLiteral("again"));
    board.page.add_effect_button(effect);
    QEffectButton *stale = board.page.cell(0, 0);
    store_favourite(effect, 2, 65);
    const std::string md5 = effect->md5().toStdString();
    board.favourites.refresh_common();
    QVERIFY(!add_comm_btn(stale)->isHidden());

    add_comm_btn(stale)->click();
    QCOMPARE(take_notices().text, QStringLiteral("again"));
    const KoCommonAudioItem kept = table().get_shortcut(md5);
    QCOMPARE(kept.modifier, 2);
    QCOMPARE(kept.key, 65);
    QCOMPARE(stored_favourites(), QStringList { effect->md5() });
    QCOMPARE(board.favourites.cells().size(), 1);
    QVERIFY(add_comm_btn(stale)->isHidden());
}

// Another program reads the store (a backup), so adds are kept for later: what the user is told
// is what will be stored, and the limit counts the kept adds.
void tst_favourites::adds_while_another_program_reads()
{
    const auto stored = effects(QStringLiteral("held"), KoCommonAudioTable::max_common - 1);
    for (const auto &effect : stored)
        store_favourite(effect);
    Board board;
    board.favourites.refresh_common();
    auto last = register_effect(QStringLiteral("last"));
    auto extra = register_effect(QStringLiteral("extra"));
    board.page.add_effect_button(last);
    board.page.add_effect_button(extra);

    ExclusiveLockProcess reader;
    KO_HOLD_STORE(reader, lock_shared, m_store);
    add_comm_btn(board.page.cell(0, 0))->click();
    QCOMPARE(take_notices().text, QStringLiteral("last"));
    QVERIFY(add_comm_btn(board.page.cell(0, 0))->isHidden());
    QCOMPARE(board.favourites.cells().size(), KoCommonAudioTable::max_common);
    add_comm_btn(board.page.cell(0, 1))->click();
    QCOMPARE(take_notices().text, full_text);
    QVERIFY(KoLocalDb::instance()->connection()->writes()->pending() > 0);
    QVERIFY(reader.release());

    QTRY_COMPARE(KoLocalDb::instance()->connection()->writes()->pending(), 0);
    QCOMPARE(stored_favourites(), digests_of(stored) << last->md5());
}

void tst_favourites::failure_boxes_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::newRow("insert refused") << QStringLiteral("refused") << failed_text << 0;
    QTest::newRow("store not open") << QStringLiteral("not open") << failed_text << 0;
    QTest::newRow("twelve stored") << QStringLiteral("full") << full_text << 12;
}

// An add that the store does not keep shows no cell and says that it failed; only a full
// store says so.
void tst_favourites::failure_boxes()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(int, rows);

    if (state == QLatin1String("refused")) {
        exec_sql(m_store,
            QStringLiteral("create trigger refuse before insert on local_common_audio "
                           "begin select raise(abort, 'refused'); end"));
    } else if (state == QLatin1String("not open")) {
        const QString file = QDir(m_env.folder()).filePath(QStringLiteral("a file"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        const QByteArray below = QFile::encodeName(file + QStringLiteral("/cache.db"));
        KoLocalDb::set_path_provider([below] { return below; });
        QVERIFY(!KoLocalDb::instance()->open());
    } else {
        for (const auto &effect : effects(QStringLiteral("full"), 12))
            store_favourite(effect);
    }

    Board board;
    board.favourites.refresh_common();
    auto victim = register_effect(QStringLiteral("victim"));
    board.page.add_effect_button(victim);
    add_comm_btn(board.page.cell(0, 0))->click();

    const Notice notice = take_notices();
    QCOMPARE(notice.count, 1);
    QCOMPARE(notice.title, add_title);
    QCOMPARE(notice.text, text);
    QCOMPARE(notice.interval_ms, 1000);
    QVERIFY(!names_of(board.favourites.cells()).contains(QStringLiteral("victim")));
    QCOMPARE(stored_favourites().size(), rows);
    QVERIFY(!stored_favourites().contains(victim->md5()));
    QVERIFY(!add_comm_btn(board.page.cell(0, 0))->isHidden());
}

void tst_favourites::add_box_fits_the_screen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("whole"); // shown whole, or cut at its end with "…"
    QTest::newRow("short") << QStringLiteral("fanfare") << true;
    QTest::newRow("1 KiB of ASCII") << QString(1024, QLatin1Char('n')) << false;
    QTest::newRow("1 KiB of three-byte characters") << QStringLiteral("音").repeated(341) << false;
}

// The box that tells of an add is never wider than the screen, and shows the start of a long
// name whole, with "…" where it is cut.
void tst_favourites::add_box_fits_the_screen()
{
    QFETCH(QString, name);
    QFETCH(bool, whole);
    Board board;
    board.page.add_effect_button(register_effect(name));
    add_comm_btn(board.page.cell(0, 0))->click();

    QWarningWidget *box = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *shown = qobject_cast<QWarningWidget *>(window); shown && shown->isVisible())
            box = shown;
    }
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QRect screen = box->screen()->availableGeometry();
    QVERIFY2(box->frameGeometry().width() <= screen.width(),
        qPrintable(QStringLiteral("%1 px on a screen of %2 px")
                       .arg(box->frameGeometry().width())
                       .arg(screen.width())));
    const QLabel *label = box->msg_label();
    // Not clipped: the label has the room its text needs.
    QVERIFY(label->width() >= label->sizeHint().width());
    const QString shown = label->text();
    if (whole) {
        QCOMPARE(shown, name);
    } else {
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QVERIFY(shown.size() > 10);
        QVERIFY(name.startsWith(shown.chopped(1)));
    }
}

void tst_favourites::shortcut_label_data()
{
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tip");
    QTest::newRow("F5") << 0 << 116 << QStringLiteral("F5") << QStringLiteral("F5");
    QTest::newRow("Ctrl+A") << 2 << 65 << QStringLiteral("A") << QStringLiteral("Ctrl+A");
    QTest::newRow("Ctrl+Shift+A") << 6 << 65 << QStringLiteral("A")
                                  << QStringLiteral("Ctrl+Shift+A");
    QTest::newRow("Ctrl+num +") << 2 << 107 << QStringLiteral("num +")
                                << QStringLiteral("Ctrl+num +");
    QTest::newRow("Ctrl alone") << 2 << 17 << QStringLiteral("Ctrl") << QStringLiteral("Ctrl");
    QTest::newRow("none") << 0 << 0 << QString() << QStringLiteral("未设置快捷键");
}

// The stored pair, read back by a rebuild: the label shows the key part, the tool tip the
// whole text; without a shortcut the label hides.
void tst_favourites::shortcut_label()
{
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QString, label);
    QFETCH(QString, tip);

    auto effect = register_effect(QStringLiteral("labelled"));
    store_favourite(effect, modifier, key);
    const std::string md5 = effect->md5().toStdString();
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QEffectButton *cell = favourites.cell(0, 0);
    QVERIFY(cell);
    QLabel *shown = short_cut_label(cell);
    QCOMPARE(shown->isHidden(), label.isNull());
    if (!label.isNull())
        QCOMPARE(shown->text(), label);
    QCOMPARE(rendered_tool_tip(shown->toolTip()), tip);
    const KoCommonAudioItem stored = table().get_shortcut(md5);
    QCOMPARE(stored.modifier, modifier);
    QCOMPARE(stored.key, key);
}

// One grab for the stored pair, kept while a rebuild replaces the cell; a press then plays the
// effect once, with its digest and path.
void tst_favourites::stored_shortcut_survives_rebuild_and_plays_once()
{
    const QString path = QDir(m_env.folder()).filePath(QStringLiteral("press.mp3"));
    auto effect = register_effect(QStringLiteral("pressed"), QStringLiteral("c"), path);
    store_favourite(effect, 2, 65);
    const std::string md5 = effect->md5().toStdString();
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QVERIFY(fake().isGrabbed(Pair(65, 2)));

    favourites.refresh_common();
    flush_deleted();
    QVERIFY(fake().isGrabbed(Pair(65, 2)));
    QCOMPARE(fake().journal(), QStringList { FakeHotkeyBackend::entry("grab", Pair(65, 2)) });

    QSignalSpy plays(QEffectPlayer::instance(), SIGNAL(play(QString, QString)));
    QVERIFY(fake().press(Pair(65, 2)));
    QCOMPARE(plays.count(), 1);
    QCOMPARE(plays.at(0).at(0).toString(), effect->md5());
    QCOMPARE(plays.at(0).at(1).toString(), path);
    QVERIFY(favourites.cell(0, 0)->is_playing());
}

void tst_favourites::clearing_the_shortcut_ungrabs_it()
{
    auto effect = register_effect(QStringLiteral("cleared"));
    store_favourite(effect, 2, 65);
    const std::string md5 = effect->md5().toStdString();
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QEffectButton *cell = favourites.cell(0, 0);
    QVERIFY(fake().isGrabbed(Pair(65, 2)));

    choose_menu_entry(cell, QStringLiteral("清除快捷键"));
    QVERIFY(!fake().isGrabbed(Pair(65, 2)));
    QVERIFY(short_cut_label(cell)->isHidden());
    QCOMPARE(short_cut_label(cell)->toolTip(), QStringLiteral("未设置快捷键"));
    const KoCommonAudioItem stored = table().get_shortcut(md5);
    QCOMPARE(QString::fromStdString(stored.md5), effect->md5());
    QCOMPARE(stored.modifier, 0);
    QCOMPARE(stored.key, 0);
    QVERIFY(!fake().press(Pair(65, 2)));
}

void tst_favourites::shortcut_dialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::newRow("confirmed") << true << 4 << 116;
    QTest::newRow("cancelled") << false << 2 << 65;
}

// "快捷键" opens the dialog with the stored pair; a confirmed capture is shown, grabbed and
// stored, a cancelled one changes nothing. Either way the dialog goes.
void tst_favourites::shortcut_dialog()
{
    QFETCH(bool, confirm);
    QFETCH(int, modifier);
    QFETCH(int, key);

    auto effect = register_effect(QStringLiteral("dialog"));
    store_favourite(effect, 2, 65);
    const std::string md5 = effect->md5().toStdString();
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QEffectButton *cell = favourites.cell(0, 0);

    choose_menu_entry(cell, QStringLiteral("快捷键"));
    QPointer<QShortCutSetting> dialog;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<QShortCutSetting *>(window); found && found->isVisible())
            dialog = found;
    }
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("current_shortcut"))->text(),
        QStringLiteral("当前快捷键:Ctrl+A"));
    QTest::keyClick(dialog, Qt::Key_F5, Qt::ShiftModifier);
    const QString button = confirm ? QStringLiteral("confirm_btn") : QStringLiteral("cancel_btn");
    dialog->findChild<QPushButton *>(button)->click();
    flush_deleted();
    QVERIFY(dialog.isNull());

    const KoCommonAudioItem stored = table().get_shortcut(md5);
    QCOMPARE(stored.modifier, modifier);
    QCOMPARE(stored.key, key);
    QVERIFY(fake().isGrabbed(Pair(key, modifier)));
    QCOMPARE(fake().grabbedCount(), 1);
    QCOMPARE(short_cut_label(cell)->toolTip(), QShortCutMgr::shortcut_text(modifier, key));
}

// More than 12 stored: the page stops at 12 cells in stored order, keeps the 13th row, and the
// cell last clicked never outlives a rebuild.
void tst_favourites::thirteen_stored_click_rebuild_click()
{
    const auto made = effects(QStringLiteral("thirteen"), 13);
    for (const auto &effect : made)
        store_favourite(effect);
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QCOMPARE(favourites.cells().size(), 12);
    QCOMPARE(effect_btn(favourites.cell(0, 0))->text(), QStringLiteral("thirteen1"));
    QCOMPARE(effect_btn(favourites.cell(5, 1))->text(), QStringLiteral("thirteen12"));
    QCOMPARE(stored_favourites(), digests_of(made));

    effect_btn(favourites.cell(0, 0))->click();
    favourites.refresh_common();
    flush_deleted();
    effect_btn(favourites.cell(0, 0))->click();
    effect_btn(favourites.cell(2, 1))->click();
    int marked = 0;
    for (QEffectButton *cell : favourites.cells())
        marked += cell->is_playing() ? 1 : 0;
    QCOMPARE(marked, 1);
    QVERIFY(favourites.cell(2, 1)->is_playing());
    QCOMPARE(stored_favourites().size(), 13);
}

// A rebuild leaves the old cells to be deleted by the event loop, their hotkeys still
// registered. Here the rebuild follows "移出常用" of the favourite with the shortcut, so a press
// before the event loop runs clicks only the old cell; clicking a new cell afterwards must not
// touch the old one.
void tst_favourites::press_before_deferred_delete_then_click()
{
    auto keyed = register_effect(QStringLiteral("keyed"));
    auto plain = register_effect(QStringLiteral("plain"));
    store_favourite(keyed, 2, 65);
    store_favourite(plain);
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QPointer<QEffectButton> old_cell = favourites.cell(0, 0);

    emit QAnchorSigBus::instance()->effect_del_common(keyed->md5());
    QCOMPARE(names_of(favourites.cells()), QStringList { QStringLiteral("plain") });
    QVERIFY(!old_cell.isNull());
    QVERIFY(fake().press(Pair(65, 2)));
    QVERIFY(old_cell->is_playing());
    flush_deleted();
    QVERIFY(old_cell.isNull());
    QVERIFY(!fake().isGrabbed(Pair(65, 2)));

    effect_btn(favourites.cell(0, 0))->click();
    QVERIFY(favourites.cell(0, 0)->is_playing());
}

void tst_favourites::stale_favourites_data()
{
    QTest::addColumn<bool>("arrived");
    QTest::addColumn<bool>("in_menu");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("kept");
    // The rows without a good menu reply come first: once handled, it stays handled.
    QTest::newRow("no reply yet, in menu") << false << true << true << true;
    QTest::newRow("no reply yet, not in menu") << false << false << false << true;
    QTest::newRow("reply handled, in menu") << true << true << true << true;
    QTest::newRow("reply handled, not in menu") << true << false << false << false;
}

// A stored favourite whose digest the menu lacks goes only once a menu reply with result 1 has
// been handled; before that it stays stored, without a cell.
void tst_favourites::stale_favourites()
{
    QFETCH(bool, arrived);
    QFETCH(bool, in_menu);
    QFETCH(bool, shown);
    QFETCH(bool, kept);

    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    if (arrived)
        registry->set_menu_arrived();
    QCOMPARE(registry->menu_arrived(), arrived);
    const QString md5 = in_menu ? register_effect(QStringLiteral("listed"))->md5()
                                : digest_of(QStringLiteral("unlisted"));
    table().add_common(md5.toStdString());

    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QCOMPARE(favourites.cells().size(), shown ? 1 : 0);
    QCOMPARE(stored_favourites().contains(md5), kept);
}

void tst_favourites::good_menu_without_effects_drops_every_favourite()
{
    AnchorEffectRegistry::instance()->set_menu_arrived();
    for (const char *word : { "gone1", "gone2", "gone3" })
        table().add_common(digest_of(QString::fromLatin1(word)).toStdString());
    QEffectTableWidget favourites(true);
    favourites.refresh_common();
    QVERIFY(favourites.cells().isEmpty());
    QVERIFY(stored_favourites().isEmpty());
}

QTEST_MAIN(tst_favourites)
#include "tst_favourites.moc"
