// The key result list, filled as the main window fills it from a search answer, with the plug-in
// control driving a plug-in window of the simulated desktop in automatic mode: what reaches the
// plug-in is read back from the desktop's journal.
#include "SimulatedDesktop.h"
#include "TnDetailItemWidget.h"
#include "TnDetailWidget.h"
#include "TnPluginControl.h"

#include "kotonal.pb.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QtTest>

using ko::platform::SimulatedDesktop;

namespace {

// One application of a key text to the plug-in: how far down each selector was moved.
struct Applied {
    int scale = -1;
    int key = -1;
    bool operator==(const Applied &o) const { return scale == o.scale && key == o.key; }
};

// Splits the posts of the journal into applications: each selector is a left click followed
// by some Down presses and one Enter; an application is a scale selector, then a key selector.
QVector<Applied> applications(const QVector<SimulatedDesktop::JournalEntry> &journal)
{
    QVector<int> selectors;
    int downs = 0;
    for (const SimulatedDesktop::JournalEntry &e : journal) {
        if (e.op != SimulatedDesktop::JournalEntry::Op::Post)
            continue;
        if (e.message == ko::platform::WM_LBUTTONDOWN)
            downs = 0;
        else if (e.message == ko::platform::WM_KEYDOWN && e.wparam == ko::platform::VK_DOWN)
            ++downs;
        else if (e.message == ko::platform::WM_KEYDOWN && e.wparam == ko::platform::VK_RETURN)
            selectors << downs;
    }
    QVector<Applied> result;
    for (int i = 0; i + 1 < selectors.size(); i += 2)
        result << Applied { selectors.at(i), selectors.at(i + 1) };
    return result;
}

kodata::KoMusicKeynote result(
    const QString &keynote, const QString &song = "Song", const QString &singer = "Singer")
{
    kodata::KoMusicKeynote r;
    r.set_music_keynote(keynote.toStdString());
    r.set_music_name(song.toStdString());
    r.set_music_author(singer.toStdString());
    return r;
}

// What the main window does with a search answer.
void show_answer(TnDetailWidget &list, const QString &song, const QString &icon,
    const QVector<kodata::KoMusicKeynote> &results)
{
    list.clear_items();
    list.set_header(song, icon);
    for (int i = 0; i < results.size(); ++i)
        list.add_item(&results.at(i), i == 0);
    if (results.isEmpty()) {
        const kodata::KoMusicKeynote none = result("未查询到基调", "", "");
        list.add_item(&none, false);
    }
    // The layout shows new items from the event loop, as it would on screen.
    QCoreApplication::processEvents();
}

QVBoxLayout *layout_of(TnDetailWidget &list)
{
    return list.findChild<QVBoxLayout *>("detail_layout");
}

// The result items in the list's layout, top to bottom.
QVector<TnDetailItemWidget *> items(TnDetailWidget &list)
{
    QVector<TnDetailItemWidget *> found;
    QVBoxLayout *layout = layout_of(list);
    for (int i = 0; i < layout->count(); ++i)
        if (auto *item = qobject_cast<TnDetailItemWidget *>(layout->itemAt(i)->widget()))
            found << item;
    return found;
}

QString key_of(TnDetailItemWidget *item)
{
    return item->findChild<QPushButton *>("key_label")->text();
}

QLabel *label_of(QWidget *w, const char *name)
{
    return w->findChild<QLabel *>(name);
}

} // namespace

class TestDetailList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void first_result_is_checked_and_applied_twice();
    void clicks_check_one_item_and_apply_it_once();
    void empty_answer_shows_one_unchecked_placeholder();
    void key_and_scale_texts_data();
    void key_and_scale_texts();
    void new_answer_replaces_items_and_header();
    void long_texts_are_elided_to_their_share_of_the_width();
    void many_searches_leave_nothing_behind();

private:
    QVector<Applied> applied() const { return applications(m_desktop.journal()); }

    SimulatedDesktop m_desktop;
    QWidget m_window;
    TnDetailWidget *m_list = nullptr;
};

void TestDetailList::initTestCase()
{
    Q_INIT_RESOURCE(Tonalis);
    QFile sheet(":/Tonalis/app.css");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));

    ko::platform::setDesktop(&m_desktop);
    ko::platform::WindowEntry host;
    host.class_name = "HostWindow";
    const ko::platform::WindowId host_id = m_desktop.addWindow(host);
    ko::platform::WindowEntry plugin;
    plugin.class_name = "AT5PluginWnd";
    QVERIFY(m_desktop.addWindow(plugin, host_id) != ko::platform::NO_WINDOW);
    TnPluginControl::instance()->set_auto_mode(true);
}

void TestDetailList::init()
{
    delete m_list;
    m_list = new TnDetailWidget(&m_window);
    m_list->resize(300, 400);
    m_list->show();
    m_window.resize(300, 400);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    m_desktop.clearJournal();
}

void TestDetailList::cleanupTestCase()
{
    delete m_list;
    ko::platform::setDesktop(nullptr);
}

void TestDetailList::first_result_is_checked_and_applied_twice()
{
    show_answer(*m_list, "Song", "",
        { result("C Major", "first"), result("D Minor", "second"), result("E Major", "third") });

    const QVector<TnDetailItemWidget *> shown = items(*m_list);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(label_of(shown[0], "music_name_label")->text(), QString("first"));
    QCOMPARE(label_of(shown[1], "music_name_label")->text(), QString("second"));
    QCOMPARE(label_of(shown[2], "music_name_label")->text(), QString("third"));
    QVERIFY(shown[0]->isChecked());
    QVERIFY(!shown[1]->isChecked() && !shown[2]->isChecked());
    for (TnDetailItemWidget *item : shown) {
        QVERIFY(item->minimumHeight() >= 65);
        // The style sheet's rule for result items paints it, darker while unchecked.
        const QImage look = item->grab().toImage();
        QCOMPARE(QColor(look.pixel(look.width() - 20, 3)),
            QColor(item->isChecked() ? "#395371" : "#2F455E"));
    }
    // C is the first key, Major the first scale: one step down each, twice in a row.
    QCOMPARE(applied(), (QVector<Applied> { { 1, 1 }, { 1, 1 } }));
}

void TestDetailList::clicks_check_one_item_and_apply_it_once()
{
    show_answer(*m_list, "Song", "", { result("C Major"), result("D Minor"), result("E Major") });
    const QVector<TnDetailItemWidget *> shown = items(*m_list);
    m_desktop.clearJournal();

    // A click on the second item's texts checks it.
    QTest::mouseClick(label_of(shown[1], "music_name_label"), Qt::LeftButton);
    QVERIFY(shown[1]->isChecked());
    QVERIFY(!shown[0]->isChecked());
    QCOMPARE(applied(), (QVector<Applied> { { 2, 3 } }));

    // Clicking the checked item again changes nothing.
    QTest::mouseClick(shown[1], Qt::LeftButton, {}, QPoint(shown[1]->width() - 30, 10));
    QVERIFY(shown[1]->isChecked());
    QCOMPARE(applied().size(), 1);

    // The key is a button of its own: a click on it checks nothing.
    QTest::mouseClick(shown[2]->findChild<QPushButton *>("key_label"), Qt::LeftButton);
    QVERIFY(!shown[2]->isChecked());
    QVERIFY(shown[1]->isChecked());
    QCOMPARE(applied().size(), 1);
}

void TestDetailList::empty_answer_shows_one_unchecked_placeholder()
{
    show_answer(*m_list, "Unknown song", "", {});
    const QVector<TnDetailItemWidget *> shown = items(*m_list);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!shown[0]->isChecked());
    QCOMPARE(key_of(shown[0]), QString("无"));
    QCOMPARE(label_of(shown[0], "music_keynote_label")->toolTip(), QString("未查询到基调"));
    QCOMPARE(applied().size(), 0);
}

void TestDetailList::key_and_scale_texts_data()
{
    QTest::addColumn<QString>("keynote");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("scale");
    QTest::newRow("key and scale") << "C Major"
                                   << "C"
                                   << "Major";
    QTest::newRow("more words") << "F# Minor extra"
                                << "F#"
                                << "Minor";
    // The bracket makes a second blank, so the parsed scale is empty.
    QTest::newRow("blank and bracket") << "C (Major)"
                                       << "无"
                                       << "C (Major)";
    // A scale parsed from the bracket, but no second blank-separated word in the text itself.
    QTest::newRow("bracket only") << "C(Major)"
                                  << "C"
                                  << "Major)";
    QTest::newRow("one word") << "C"
                              << "无"
                              << "C";
    QTest::newRow("empty") << ""
                           << "无"
                           << "";
    QTest::newRow("no key found") << "未查询到基调"
                                  << "无"
                                  << "未查询到基调";
}

void TestDetailList::key_and_scale_texts()
{
    QFETCH(QString, keynote);
    QFETCH(QString, key);
    QFETCH(QString, scale);
    const kodata::KoMusicKeynote r = result(keynote, "Song", "Singer");
    TnDetailItemWidget item(&r);
    QCOMPARE(item.keynote(), keynote);
    QCOMPARE(key_of(&item), key);
    // No letter of the key became a keyboard shortcut.
    QVERIFY(item.findChild<QPushButton *>("key_label")->shortcut().isEmpty());
    QCOMPARE(label_of(&item, "music_keynote_label")->toolTip(), scale);
    QCOMPARE(label_of(&item, "music_author_label")->toolTip(), QString("Singer"));
}

void TestDetailList::new_answer_replaces_items_and_header()
{
    const QString kugou = ":/Tonalis/Resources/img/kugou.png";
    const QString qqmusic = ":/Tonalis/Resources/img/qqmusic.png";
    show_answer(
        *m_list, "Old song", kugou, { result("C Major"), result("D Minor"), result("E Major") });
    // The form's trailing spacer went with the first clearing: nothing follows the items.
    QCOMPARE(layout_of(*m_list)->count(), 1 + 3);
    m_desktop.clearJournal();

    show_answer(*m_list, "New song", qqmusic, { result("Eb Minor", "a"), result("B Major", "b") });
    const QVector<TnDetailItemWidget *> shown = items(*m_list);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(layout_of(*m_list)->count(), 1 + 2);
    QCOMPARE(shown[0]->keynote(), QString("Eb Minor"));
    QCOMPARE(shown[1]->keynote(), QString("B Major"));
    QVERIFY(shown[0]->isChecked());
    QCOMPARE(label_of(m_list, "detail_music_name_label")->toolTip(), QString("New song"));
    const QString header = label_of(m_list, "app_header_label")->styleSheet();
    QVERIFY2(header.contains("image:url(" + qqmusic + ")") && !header.contains(kugou),
        qPrintable(header));
    QCOMPARE(applied(), (QVector<Applied> { { 2, 4 }, { 2, 4 } }));

    // The old items are gone, not merely hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(m_list->findChildren<TnDetailItemWidget *>().size(), 2);
}

void TestDetailList::long_texts_are_elided_to_their_share_of_the_width()
{
    const QString name
        = "A very long song name that cannot possibly fit into two thirds of the list";
    show_answer(*m_list, name, "", { result("C Major", name, name) });
    QLabel *header = label_of(m_list, "detail_music_name_label");

    for (int width : { 450, 301, 2400 }) {
        m_list->resize(width, 400);
        QCOMPARE(header->width(), 2 * (width / 3));
        QCOMPARE(header->toolTip(), name);
        const bool fits = header->fontMetrics().horizontalAdvance(name) <= header->width();
        QCOMPARE(header->text(),
            fits ? name : header->fontMetrics().elidedText(name, Qt::ElideRight, header->width()));
        QVERIFY(fits || header->text().endsWith(QChar(0x2026)));
    }
    QVERIFY(header->text() == name); // the widest list shows it whole

    TnDetailItemWidget *item = items(*m_list).first();
    item->resize(400, 65);
    QCOMPARE(label_of(item, "music_name_label")->width(), 400 * 3 / 5);
    QCOMPARE(label_of(item, "music_author_label")->width(), 400 / 2 - 20);
    for (const char *label : { "music_name_label", "music_author_label" }) {
        QCOMPARE(label_of(item, label)->toolTip(), name);
        QVERIFY(label_of(item, label)->text().endsWith(QChar(0x2026)));
    }
}

void TestDetailList::many_searches_leave_nothing_behind()
{
    for (int i = 0; i < 100; ++i) {
        show_answer(*m_list, QString("Song %1").arg(i), "",
            { result("C Major"), result("D Minor"), result("E Major") });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(m_list->findChildren<TnDetailItemWidget *>().size(), 3);
    QCOMPARE(layout_of(*m_list)->count(), 1 + 3);
    QCOMPARE(m_list->findChild<QButtonGroup *>()->buttons().size(), 3);
    // Only the last search's first result is checked; every search applied its own twice.
    QCOMPARE(m_list->findChild<QButtonGroup *>()->checkedButton(), items(*m_list).first());
    QCOMPARE(applied().size(), 200);
}

QTEST_MAIN(TestDetailList)
#include "tst_detail_list.moc"
