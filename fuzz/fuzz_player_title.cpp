// Window titles of the watched players: every player's normaliser with every separator, the
// trim, the song/singer split, and the de-rotation of every scrolled form of a title.
// Input: a byte choosing the player and separator, then the title in UTF-8.
#include "FuzzRequire.h"
#include "TnAppInfo.h"
#include "TnPlayerNames.h"

#include <QStringList>

#include <cstdint>

namespace {

const QString *const kPlayers[] = {
    &tn_player::kugou,
    &tn_player::qqmusic,
    &tn_player::cloudmusic,
    &tn_player::wesing,
    &tn_player::kuwo,
    &tn_player::baidu,
    &tn_player::xiami,
    &tn_player::foobar,
    &tn_player::banzou,
    &tn_player::mvbox,
};
constexpr int kPlayerCount = sizeof kPlayers / sizeof kPlayers[0];
const char *const kSeparators[] = { " - ", "-", "" };

bool starts_character(const QString &text, int at)
{
    return at == 0 || !(text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate());
}

// A stored title is trimmed, whole UTF-16, and splits into at most two parts from its front.
void check_record(const TnAppInfo &record, const QString &separator)
{
    const QString title = record.title();
    require(title == title.trimmed());
    require(title.isValidUtf16());
    const QString song = record.song();
    const QString singer = record.singer();
    if (separator.isEmpty() || !title.contains(separator)) {
        require(song == title && singer == title);
        return;
    }
    require(!song.contains(separator) && !singer.contains(separator));
    const bool singer_first = record.exe_name() == tn_player::kugou;
    require(title.startsWith(singer_first ? singer + separator + song : song + separator + singer));
}

// A title that scrolls moves characters from its front to its end. When the marker stands once
// in the title read round, every scrolled form of text + marker reads as the text, trimmed.
void check_derotation(const QString &exe, const QString &marker, const QString &text)
{
    const QString full = text + marker;
    const int n = full.size();
    const QString round = full + full;
    if (text.trimmed().isEmpty() || round.indexOf(marker) != text.size()
        || round.indexOf(marker, text.size() + 1) != text.size() + n)
        return;
    TnAppInfo record(exe, QString(), QString(), QString());
    // Every rotation of a short title; a spread of them for a long one.
    const int step = n <= 96 ? 1 : n / 31;
    for (int k = 0; k < n; k += step) {
        if (!starts_character(full, k))
            continue;
        record.shift_title();
        record.set_title(full.mid(k) + full.left(k));
        require(record.title() == text.trimmed());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString &exe = *kPlayers[data[0] % kPlayerCount];
    QString separator = QString::fromLatin1(kSeparators[data[0] / kPlayerCount % 3]);
    // The players whose normaliser splits at the separator always have one.
    if (separator.isEmpty()
        && (exe == tn_player::foobar || exe == tn_player::banzou || exe == tn_player::mvbox))
        separator = QStringLiteral(" - ");
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size) - 1);

    TnAppInfo record(exe, QString(), QString(), separator);
    record.set_title(text);
    check_record(record, separator);
    // A second window of the same player in the same cycle; a marker-less text keeps the first.
    const QString first = record.title();
    int half = text.size() / 2;
    if (!starts_character(text, half))
        ++half;
    record.set_title(text.mid(half));
    check_record(record, separator);
    record.shift_title();
    record.set_title(first);
    check_record(record, separator);

    if (exe == tn_player::kugou)
        check_derotation(exe, QStringLiteral(" - 酷狗音乐 "), text);
    else if (exe == tn_player::kuwo)
        check_derotation(exe, QStringLiteral("-酷我音乐"), text);
    return 0;
}
