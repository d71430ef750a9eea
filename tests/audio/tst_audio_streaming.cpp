// Effects of any length or state of repair, played through the player on fast null devices:
// hostile files end without a crash and without a playing mark, a long effect is decoded ahead
// into a bounded buffer, and a switch or the quit does not wait for its decode.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace audiotest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What the process may hold beyond what it held before a long effect played.
constexpr qint64 kMemoryBound = 64 * kMiB;
// What the engine may hold as decoded sound, whatever the effects' length.
constexpr qint64 kSoundBound = 16 * kMiB;
// One effect playing: its ring and what is kept behind for a pause hold a few MiB.
constexpr qint64 kOneEffectBound = 8 * kMiB;
// AddressSanitizer keeps freed memory in quarantine, so there the resident set does not show
// what is held; the engine's own figure does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetShowsHeld = false;
#else
constexpr bool kResidentSetShowsHeld = true;
#endif
constexpr int kLongSeconds = 600;

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
qint64 status_bytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field)) + 1).trimmed().split(' ').first().toLongLong()
                * 1024;
    }
    return -1;
}

// The peak of the resident set starts again from what is resident now.
bool reset_peak_memory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool patch(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// An MP3 whose Xing header claims 0x7fffffff frames: its duration reads as some 62 million s.
bool make_forged_xing(const QString &path)
{
    if (!make_tone(path, 440, 1.5))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    file.close();
    int tag = head.indexOf("Xing");
    if (tag < 0)
        tag = head.indexOf("Info");
    if (tag < 0 || !(static_cast<quint8>(head[tag + 7]) & 1))
        return false; // no frame count to forge
    return patch(path, tag + 8, QByteArray::fromHex("7fffffff"));
}

} // namespace

class tst_audio_streaming : public QObject {
    Q_OBJECT

    std::unique_ptr<AlsaNullDevices> m_alsa;
    QTemporaryDir m_dir;
    QEffectPlayer *m_player = nullptr;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Plays the file and waits until the player has handled it to its end.
    void play_to_end(PlayingLog &log, const QString &md5, const QString &file);
    // The long effect paused early on the first device, its decoder holding the file some
    // seconds ahead: the device, the effect's digest, the decoder's progress when the effect
    // started, and the effect's length in frames.
    struct LongDecode {
        QSharedPointer<QDirectSoundDevice> device;
        QString md5;
        quint64 start = 0;
        quint64 whole = 0;
        quint64 decoded() const { return device->frames_decoded_ahead() - start; }
    };
    void start_long_decode(PlayingLog &log, LongDecode *decode);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostile_files_end_without_a_mark_data();
    void hostile_files_end_without_a_mark();
    void long_effect_memory_is_bounded();
    void quick_presses_stay_within_the_bound();
    void switch_does_not_wait_for_a_decode();
    void quit_does_not_wait_for_a_decode();
};

void tst_audio_streaming::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(start_player_on_null_devices(&m_alsa, { { "jb_null_b" } }, m_dir.path(), &m_player));
    QVERIFY(make_tone(path("tone.mp3"), 440, 1.0));
    // Ten minutes at 8 kHz mono: quick to make, and as long as any effect once resampled.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i",
        QStringLiteral("sine=frequency=440:duration=%1:sample_rate=8000").arg(kLongSeconds), "-ac",
        "1", "-c:a", "libmp3lame", "-b:a", "16k", path("long.mp3") }));
}

void tst_audio_streaming::cleanupTestCase()
{
    if (m_player)
        run_exit_path();
}

void tst_audio_streaming::play_to_end(PlayingLog &log, const QString &md5, const QString &file)
{
    emit m_player->play(md5, file);
    QVERIFY(log.wait_for(PlayingLog::event(md5, false)));
}

void tst_audio_streaming::start_long_decode(PlayingLog &log, LongDecode *decode)
{
    m_player->switch_device(0);
    decode->device = m_player->current_device();
    decode->whole = static_cast<quint64>(kLongSeconds * decode->device->rate());
    // A null device plays as fast as the decoder decodes, which may reach the end before the
    // pause does on a busy machine: then the effect is played again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        decode->md5 = QStringLiteral("long%1").arg(attempt);
        decode->start = decode->device->frames_decoded_ahead();
        emit m_player->play(decode->md5, path("long.mp3"));
        QVERIFY(log.wait_for(PlayingLog::event(decode->md5, true)));
        m_player->pause();
        if (decode->device->state() == QDirectSoundDevice::Paused && decode->device->decoding())
            return;
        m_player->stop(false);
        QVERIFY(log.wait_for(PlayingLog::event(decode->md5, false)));
    }
    QFAIL("the long effect was never paused while its decoder ran");
}

void tst_audio_streaming::hostile_files_end_without_a_mark_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("made");

    const QString forged = path("forged_xing.mp3");
    QTest::newRow("Xing header claims 0x7fffffff frames") << forged << make_forged_xing(forged);

    const QString truncated = path("truncated.mp3");
    bool made = make_tone(truncated, 440, 2.0) && QFile::resize(truncated, QFileInfo(truncated).size() / 3);
    QTest::newRow("truncated MP3") << truncated << made;

    const QString empty = path("empty.mp3");
    QFile(empty).open(QIODevice::WriteOnly);
    QTest::newRow("zero length") << empty << QFileInfo::exists(empty);

    const QString text = path("text.mp3");
    QFile notes(text);
    made = notes.open(QIODevice::WriteOnly) && notes.write(QByteArray(5000, 'x')) > 0;
    notes.close();
    QTest::newRow("not audio") << text << made;

    // 16-bit WAV fields: channels at 22, rate at 24, byte rate at 28, data size at 40.
    const QString slow = path("rate_1hz.wav");
    made = make_tone(slow, 440, 1.0) && patch(slow, 24, le32(1)) && patch(slow, 28, le32(4));
    QTest::newRow("sample rate 1 Hz") << slow << made;

    const QString fast = path("rate_huge.wav");
    made = make_tone(fast, 440, 1.0) && patch(fast, 24, le32(0x7fffffff));
    QTest::newRow("sample rate 2^31-1 Hz") << fast << made;

    const QString wide = path("channels.wav");
    made = make_tone(wide, 440, 1.0) && patch(wide, 22, QByteArray::fromHex("ffff"));
    QTest::newRow("65535 channels") << wide << made;

    const QString lying = path("data_size.wav");
    made = make_tone(lying, 440, 1.0) && patch(lying, 40, le32(0xfffffff0));
    QTest::newRow("data chunk claims 4 GB") << lying << made;
}

// Whatever the file claims, the play ends, its mark is cleared, and the next play works.
void tst_audio_streaming::hostile_files_end_without_a_mark()
{
    QFETCH(QString, file);
    QFETCH(bool, made);
    QVERIFY(made);
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    play_to_end(log, QStringLiteral("hostile"), file);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(QDirectSoundDevice::Closed), kotest::hang_guard_ms);
    QVERIFY(device->current_md5().isEmpty());

    play_to_end(log, QStringLiteral("after"), path("tone.mp3"));
    QVERIFY(log.events().contains(PlayingLog::event("after", true)));
    log.settle();
    QCOMPARE(log.events().last(), PlayingLog::event("after", false));
}

// While a ten-minute effect plays the process holds little more than before; the engine's own
// figure says how much of that is sound.
void tst_audio_streaming::long_effect_memory_is_bounded()
{
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    play_to_end(log, QStringLiteral("warm"), path("tone.mp3"));
    const qint64 before = status_bytes("VmRSS:");
    QVERIFY(before > 0);
    QVERIFY(reset_peak_memory());
    QDirectSoundDevice::reset_peak_effect_bytes_held();

    emit m_player->play(QStringLiteral("long"), path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("long", true)));
    const quint64 start = device->frames_decoded_ahead();
    // More of the effect decoded and handed over than the sound bound could hold (stereo floats),
    // so an engine that kept what it decoded would pass the bound; a busy machine decodes this much
    // well inside the hang guard, where a whole minute of it did not always.
    const auto beyond_bound
        = static_cast<quint64>(kOneEffectBound / (2 * sizeof(float)) + 5 * device->rate());
    QTRY_VERIFY_WITH_TIMEOUT(
        device->frames_decoded_ahead() - start > beyond_bound, kotest::hang_guard_ms);
    const qint64 peak = status_bytes("VmHWM:");
    const qint64 held = QDirectSoundDevice::peak_effect_bytes_held();
    qInfo("resident before %lld MiB, peak while playing %lld MiB, sound held at most %lld KiB",
        before / kMiB, peak / kMiB, held / 1024);
    QVERIFY(held > 0);
    QVERIFY2(held <= kOneEffectBound, qPrintable(QString::number(held)));
    if (kResidentSetShowsHeld)
        QVERIFY2(peak - before <= kMemoryBound, qPrintable(QString::number((peak - before) / kMiB)));
    m_player->stop(false);
    QVERIFY(log.wait_for(PlayingLog::event("long", false)));
}

// A hundred presses in a row, long effect and short, replace each other without piling up.
void tst_audio_streaming::quick_presses_stay_within_the_bound()
{
    m_player->switch_device(0);
    PlayingLog log;
    play_to_end(log, QStringLiteral("warm"), path("tone.mp3"));
    const qint64 before = status_bytes("VmRSS:");
    QVERIFY(reset_peak_memory());
    QDirectSoundDevice::reset_peak_effect_bytes_held();
    for (int press = 0; press < 100; ++press) {
        emit m_player->play(QStringLiteral("press%1").arg(press),
            press % 2 == 0 ? path("long.mp3") : path("tone.mp3"));
    }
    QVERIFY(log.wait_for(PlayingLog::event("press99", true)));
    m_player->stop(false);
    QVERIFY(log.wait_for(PlayingLog::event("press99", false)));
    const qint64 peak = status_bytes("VmHWM:");
    const qint64 held = QDirectSoundDevice::peak_effect_bytes_held();
    qInfo("resident before %lld MiB, peak over 100 presses %lld MiB, sound held at most %lld KiB",
        before / kMiB, peak / kMiB, held / 1024);
    QVERIFY2(held <= kSoundBound, qPrintable(QString::number(held)));
    if (kResidentSetShowsHeld)
        QVERIFY2(peak - before <= kMemoryBound, qPrintable(QString::number((peak - before) / kMiB)));
    // Every press's mark is cleared.
    log.settle();
    for (int press = 0; press < 100; ++press) {
        const QString md5 = QStringLiteral("press%1").arg(press);
        QVERIFY2(log.events().lastIndexOf(PlayingLog::event(md5, true))
                < log.events().lastIndexOf(PlayingLog::event(md5, false)),
            qPrintable(md5));
    }
}

// A switch while the decoder holds a long effect returns with the decode unfinished, and the
// decode is abandoned.
void tst_audio_streaming::switch_does_not_wait_for_a_decode()
{
    PlayingLog log;
    LongDecode old;
    start_long_decode(log, &old);
    QElapsedTimer switching;
    switching.start();
    m_player->switch_device(1);
    const qint64 switch_ms = switching.elapsed();
    const quint64 at_return = old.decoded();
    qInfo("the switch took %lld ms, with %.1f s of %d decoded", switch_ms,
        static_cast<double>(at_return) / old.device->rate(), kLongSeconds);
    QVERIFY2(at_return < old.whole, qPrintable(QString::number(at_return)));
    QVERIFY(log.wait_for(PlayingLog::event(old.md5, false)));
    QTRY_VERIFY_WITH_TIMEOUT(!old.device->decoding(), kotest::hang_guard_ms);
    QVERIFY(old.decoded() < old.whole);
}

// The quit closes the devices while a long effect is being decoded, without finishing it.
void tst_audio_streaming::quit_does_not_wait_for_a_decode()
{
    PlayingLog log;
    LongDecode decode;
    start_long_decode(log, &decode);
    QElapsedTimer quitting;
    quitting.start();
    run_exit_path();
    qInfo("the quit took %lld ms", quitting.elapsed());
    m_player = nullptr;
    QVERIFY(!decode.device->decoding());
    QVERIFY(decode.decoded() < decode.whole);
}

QTEST_GUILESS_MAIN(tst_audio_streaming)
#include "tst_audio_streaming.moc"
