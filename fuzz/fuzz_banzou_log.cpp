// The accompaniment log's reader over arbitrary bytes, read in two ticks: only whole lines
// count, an unfinished last line waits for its end, and where a tick ends does not change the
// song. Input: a byte choosing where the first tick ends, then the log.
#include "FuzzRequire.h"
#include "QKugouBanzou.h"

#include <algorithm>
#include <cstdint>

namespace {

// A song is whole UTF-16 text from after the last ':' of one line.
void check_song(const QString &song)
{
    require(song.isValidUtf16());
    require(!song.contains(QLatin1Char('\n')) && !song.contains(QLatin1Char(':')));
}

// The unfinished line that a read of `bytes` keeps: its last bytes, up to the reader's bound.
QByteArray kept_tail(const QByteArray &bytes)
{
    const int end = bytes.lastIndexOf('\n') + 1;
    return bytes.mid(std::max(end, bytes.size() - QKugouBanzou::max_line_bytes));
}

// What one tick reads from `bytes` with nothing pending, and the rest it keeps.
QString one_tick(const QByteArray &bytes, QByteArray *pending)
{
    pending->clear();
    const QString song = QKugouBanzou::last_song_in(pending, bytes);
    check_song(song);
    const int end = bytes.lastIndexOf('\n') + 1;
    require(*pending == kept_tail(bytes));
    // The unfinished line plays no part: the whole lines alone give the same song.
    QByteArray none;
    require(QKugouBanzou::last_song_in(&none, bytes.left(end)) == song && none.isEmpty());
    return song;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray log(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size) - 1);
    const int cut = static_cast<int>(data[0]) * log.size() / 255;

    QByteArray rest;
    const QString whole = one_tick(log, &rest);
    // A tick with nothing new never reads the unfinished line.
    require(QKugouBanzou::last_song_in(&rest, QByteArray()).isEmpty());
    require(rest == kept_tail(log));

    QByteArray pending;
    const QString first = one_tick(log.left(cut), &pending);
    const QString second = QKugouBanzou::last_song_in(&pending, log.mid(cut));
    check_song(second);
    require(pending == rest);
    // The second tick's song is the log's last; when it has none, the first tick's stands.
    require(second.isEmpty() || second == whole);
    require(whole.isEmpty() || whole == (second.isEmpty() ? first : second));
    return 0;
}
