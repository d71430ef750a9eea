/*
 * Checks TnAppInfo's title handling one record at a time, with no watcher or desktop involved.
 * Each test drives a record through set_title, shift_title and publish_title, then reads title,
 * song, singer, changed and published_song. set_title may be called several times within one
 * cycle, and shift_title starts the next one. A table of raw texts per player fixes how each
 * player's title is normalised. derotate_by_rotating is a slow reference that tn_title::derotate
 * must match on every short text over a small alphabet.
 */
#include "TnAppInfo.h"
#include "TnPlayerNames.h"
#include "TnTitleNormalisers.h"

#include <QTest>

class TestPlayerRecord : public QObject {
    Q_OBJECT

private slots:
    void normalises_titles_data();
    void normalises_titles();
    void derotates_every_rotation();
    void derotation_matches_rotating_one_by_one();
    void changed_needs_a_new_non_empty_title();
    void published_pair_is_one_snapshot();
};

namespace {

// Gives the separator that TnAppInfo splits a title on: "-" for tn_player::kuwo, none for wesing
// and xiami, and " - " for the rest. With no separator the title is not split, which is why the
// xiami row expects "Song - Singer" as its title, song and singer alike.
QString separator_of(const QString &exe)
{
    if (exe == tn_player::kuwo)
        return QStringLiteral("-");
    if (exe == tn_player::wesing || exe == tn_player::xiami)
        return QString();
    return QStringLiteral(" - ");
}

// The literal rule: rotate left by k = 1..n and stop at the first rotation whose text without
// its last character holds the marker.
QString derotate_by_rotating(const QString &text, const QString &marker)
{
    // Rotation k = n is the text itself, so the unrotated text is tried last. For text "xab" and
    // marker "ab", k = 1 gives "abx", whose first two characters hold "ab".
    const int n = text.size();
    for (int k = 1; k <= n; ++k) {
        const QString rotated = text.mid(k) + text.left(k);
        if (rotated.left(n - 1).contains(marker)) {
            const QStringList parts = rotated.split(marker);
            // Continuing that example, "abx" splits into "" and "x", and the part after the marker
            // goes before the part ahead of it, giving "x". Parts after the second are not
            // included.
            return parts.size() == 1 ? parts.at(0) : parts.at(1) + parts.at(0);
        }
    }
    // Reached when no rotation holds the marker within its first n - 1 characters. That covers an
    // empty text, and a one-character text such as "a" against marker "a", whose only rotation
    // leaves an empty prefix.
    return text;
}

} // namespace

// Each row names the player, the raw texts set in order within one cycle, and the title, song and
// singer expected afterwards.
void TestPlayerRecord::normalises_titles_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QStringList>("raw");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("singer");

    auto row = [](const char *name, const QString &exe, const QStringList &raw,
                   const QString &title, const QString &song, const QString &singer) {
        QTest::newRow(name) << exe << raw << title << song << singer;
    };
    using namespace tn_player;
    // Kugou reads singer first.
    row("kugou", kugou, { "A - B - 酷狗音乐 " }, "A - B", "B", "A");
    // The marker was scrolled apart by rotation; derotation puts "Singer - So" back ahead of "ng"
    // and drops the marker.
    row("kugou scrolled", kugou, { "ng - 酷狗音乐 Singer - So" }, "Singer - Song", "Song",
        "Singer");
    row("kugou no marker", kugou, { "  Singer - Song  " }, "Singer - Song", "Song", "Singer");
    // A title with more than two parts keeps all of them, while song and singer come from the
    // first two.
    row("kugou three parts", kugou, { "A - B - C - 酷狗音乐 " }, "A - B - C", "B", "A");
    // With one part, song and singer both take the whole title.
    row("kugou one part", kugou, { "Song - 酷狗音乐 " }, "Song", "Song", "Song");
    row("qqmusic as it came", qqmusic, { " Song - Singer " }, "Song - Singer", "Song", "Singer");
    row("cloudmusic three parts", cloudmusic, { "S - A - X" }, "S - A - X", "S", "A");
    row("wesing marker", wesing, { "全民K歌 - 歌名 - 歌手" }, "歌名 - 歌手", "歌名 - 歌手",
        "歌名 - 歌手");
    // For this player a text without its marker yields an empty title. In the next row, a later
    // text without the marker does not replace the title already taken.
    row("wesing no marker", wesing, { "歌名" }, "", "", "");
    row("wesing later window keeps it", wesing, { "全民K歌 - 歌名", "设置" }, "歌名", "歌名",
        "歌名");
    // Every occurrence of the marker is removed, not only the first.
    row("wesing marker twice", wesing, { "全民K歌 - a全民K歌 - b" }, "ab", "ab", "ab");
    row("kuwo", kuwo, { "歌名-歌手-酷我音乐" }, "歌名-歌手", "歌名", "歌手");
    row("kuwo scrolled", kuwo, { "我音乐歌名-歌手-酷" }, "歌名-歌手", "歌名", "歌手");
    row("baidu", baidu, { "歌名 - 歌手 - 千千音乐" }, "歌名 - 歌手", "歌名", "歌手");
    row("baidu no marker", baidu, { "千千音乐" }, "", "", "");
    // A later text holding only the marker leaves the earlier title in place.
    row("baidu no marker after one", baidu, { "a - b - 千千音乐", "千千音乐" }, "a - b", "a", "b");
    row("xiami never split", xiami, { "Song - Singer" }, "Song - Singer", "Song - Singer",
        "Song - Singer");
    // The bracketed marker is removed and the two parts are swapped. The space before the removed
    // bracket stays, so the song is "Title " with a trailing space.
    row("foobar", foobar, { "Artist - Title [foobar2000]" }, "Title  - Artist", "Title ", "Artist");
    // Every bracketed part is removed but the spaces beside it stay, which is where the doubled
    // spaces in the expected strings come from.
    row("foobar brackets", foobar, { "[01] Artist - Title [Live] [foobar2000]" },
        "Title   -  Artist", "Title  ", " Artist");
    row("foobar one part", foobar, { "Title [foobar2000]" }, "Title", "Title", "Title");
    row("foobar third part dropped", foobar, { "A - B - C [foobar2000]" }, "B - A", "B", "A");
    // Without the trailing marker the text is not taken at all.
    row("foobar no marker", foobar, { "Artist - Title" }, "", "", "");
    row("foobar unclosed bracket", foobar, { "A - B [x [foobar2000]" }, "B [x  - A", "B [x ", "A");
    row("banzou swaps", banzou, { "Singer - Song" }, "Song - Singer", "Song", "Singer");
    row("banzou one part", banzou, { "Song" }, "Song", "Song", "Song");
    // The 演唱: marker splits song from singer the way the separator does, and the space before it
    // stays with the song.
    row("mvbox sung by", mvbox, { "歌名 演唱:歌手" }, "歌名  - 歌手", "歌名 ", "歌手");
    row("mvbox separator", mvbox, { "A - B" }, "B - A", "B", "A");
    // When both are present the separator wins, and the 演唱: text remains part of the song.
    row("mvbox both", mvbox, { "X - Y 演唱:Z" }, "Y 演唱:Z - X", "Y 演唱:Z", "X");
    row("mvbox plain", mvbox, { "歌名" }, "歌名", "歌名", "歌名");
    // An empty singer after the 演唱: marker leaves the whole title as both song and singer.
    row("mvbox empty singer", mvbox, { "歌名演唱:" }, "歌名", "歌名", "歌名");
    // Of several texts set in one cycle, the last one is kept.
    row("last window wins", qqmusic, { "One - A", "Two - B" }, "Two - B", "Two", "B");
}

void TestPlayerRecord::normalises_titles()
{
    QFETCH(QString, exe);
    QFETCH(QStringList, raw);

    TnAppInfo record(exe, QStringLiteral("cls"), QStringLiteral("name"), separator_of(exe));
    // A title from an earlier cycle must not leak into this one.
    record.set_title(QStringLiteral("Old - Title [foobar2000] 全民K歌 - - 千千音乐"));
    record.shift_title();
    // All raw texts go into the same cycle, so the rows with several texts test which one
    // survives.
    for (const QString &text : raw)
        record.set_title(text);

    QTEST(record.title(), "title");
    QTEST(record.song(), "song");
    QTEST(record.singer(), "singer");
}

void TestPlayerRecord::derotates_every_rotation()
{
    const QString kugou_title = QStringLiteral("Singer - Song - 酷狗音乐 ");
    const QString kuwo_title = QStringLiteral("歌名-歌手-酷我音乐");
    struct Case {
        QString exe;
        QString title;
        QString expected;
    };
    // For each player, every rotation of the full title, k = 0 included, must normalise to the
    // same title. Because k runs over every position, every split point of the marker is covered.
    for (const Case &c : { Case { tn_player::kugou, kugou_title, "Singer - Song" },
             Case { tn_player::kuwo, kuwo_title, "歌名-歌手" } }) {
        TnAppInfo record(c.exe, QString(), QString(), separator_of(c.exe));
        for (int k = 0; k < c.title.size(); ++k) {
            const QString rotated = c.title.mid(k) + c.title.left(k);
            // Shifting first puts each rotation in a fresh cycle, so a title kept from the
            // previous rotation cannot satisfy the check.
            record.shift_title();
            record.set_title(rotated);
            QVERIFY2(record.title() == c.expected, qPrintable(rotated + " -> " + record.title()));
        }
    }
}

// Every text of up to seven characters over a small alphabet, against a two-character marker
// and a one-character one.
void TestPlayerRecord::derotation_matches_rotating_one_by_one()
{
    const QString alphabet = QStringLiteral("abx");
    for (const QString &marker : { QStringLiteral("ab"), QStringLiteral("a") }) {
        // Starts from the empty text. Each pass extends every text by each of the three letters,
        // so lengths 1 to 7 give 3 + 9 + ... + 2187 = 3279 texts per marker, and every one is
        // compared.
        QStringList texts { QString() };
        for (int length = 1; length <= 7; ++length) {
            QStringList longer;
            for (const QString &text : qAsConst(texts)) {
                for (const QChar c : alphabet)
                    longer.append(text + c);
            }
            for (const QString &text : qAsConst(longer))
                QCOMPARE(tn_title::derotate(text, marker), derotate_by_rotating(text, marker));
            texts = longer;
        }
    }
}

void TestPlayerRecord::changed_needs_a_new_non_empty_title()
{
    TnAppInfo record(tn_player::qqmusic, QString(), QString(), QStringLiteral(" - "));
    // A fresh record has no title, so nothing has changed yet.
    QVERIFY(!record.changed());
    record.set_title(QStringLiteral("A - B"));
    QVERIFY(record.changed());
    record.shift_title();
    QVERIFY(!record.changed()); // empty now, though the previous title was not
    record.set_title(QStringLiteral(" A - B "));
    QVERIFY(!record.changed()); // the same once trimmed
    // Two shifts leave the empty title of the middle cycle as the previous one, so the same text
    // counts as new again.
    record.shift_title();
    record.shift_title();
    record.set_title(QStringLiteral("A - B"));
    QVERIFY(record.changed()); // back after a cycle without it
}

void TestPlayerRecord::published_pair_is_one_snapshot()
{
    TnAppInfo record(tn_player::kugou, QString(), QString(), QStringLiteral(" - "));
    // Before any publish_title the published pair is empty.
    QCOMPARE(record.published_song().song, QString());
    record.set_title(QStringLiteral("Singer1 - Song1"));
    record.publish_title();
    record.shift_title();
    // shift_title clears the current song but leaves the published pair as it was.
    QCOMPARE(record.song(), QString());
    QCOMPARE(record.published_song().song, QStringLiteral("Song1"));
    record.set_title(QStringLiteral("Singer2 - Song2"));
    // set_title alone does not touch the published pair; only publish_title replaces it.
    QCOMPARE(record.published_song().singer, QStringLiteral("Singer1"));
    record.publish_title();
    // Taking the pair once gives a song and singer that come from the same publish_title.
    const TnSongSinger pair = record.published_song();
    QCOMPARE(pair.song, QStringLiteral("Song2"));
    QCOMPARE(pair.singer, QStringLiteral("Singer2"));
}

// Runs the tests without an application object.
QTEST_APPLESS_MAIN(TestPlayerRecord)
#include "tst_player_record.moc"
