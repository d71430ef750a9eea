// The decoding path of an output device on real files, pulled directly as the audio callback would.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QDirectSoundDevice.h"
#include "QEffectPlayer.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace audiotest;

Q_DECLARE_METATYPE(AudioError)

class tst_audio_decode : public QObject {
    Q_OBJECT

    std::unique_ptr<AlsaNullDevices> m_alsa;
    QTemporaryDir m_dir;
    const int m_rate = 44100; // a device's rate until it opens a stream

    QHash<QString, QVector<float>> m_references;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // What ffmpeg decodes the file to at the device's rate; decoded once per file.
    QVector<float> reference(const QString &file)
    {
        auto it = m_references.find(file);
        if (it == m_references.end())
            it = m_references.insert(file, ffmpeg_decode(file, m_rate));
        return it.value();
    }

    void make_unplayable_files();
    void make_long_frame_files();

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pulls_like_ffmpeg_data();
    void pulls_like_ffmpeg();
    void corrupt_packet_plays_on();
    void corrupt_packet_leaves_no_gap_data();
    void corrupt_packet_leaves_no_gap();
    void cover_art_plays_only_audio();
    void long_frames_play_whole_data();
    void long_frames_play_whole();
    void volume_and_clamp_data();
    void volume_and_clamp();
    void pause_resumes_where_it_stopped();
    void failed_open_leaves_device_closed_data();
    void failed_open_leaves_device_closed();
    void callback_keeps_last_samples();
};

void tst_audio_decode::initTestCase()
{
    // The callback asks the player for the volume; its devices must not be real ones.
    m_alsa = std::make_unique<AlsaNullDevices>();
    QVERIFY(m_alsa->is_valid());
    QAnchorSigBus::instance();
    QVERIFY(m_dir.isValid());
    QVERIFY(make_tone(path("stereo48k.mp3"), 440, 2.0, 48000, 2));
    QVERIFY(make_tone(path("mono22k.mp3"), 330, 1.5, 22050, 1));
    QVERIFY(make_tone(path("stereo44k.wav"), 550, 1.0, 44100, 2));
    QVERIFY(make_tone(path("short.wav"), 440, 0.004, 44100, 2));
    QVERIFY(make_corrupt_copy(path("stereo48k.mp3"), path("corrupt.mp3")));
    QVERIFY(make_mp3_with_cover(path("cover.mp3"), 1.0));
    make_unplayable_files();
    make_long_frame_files();
}

// Valid files whose decoder hands out frames of more than a second each; named as the board
// names every effect.
void tst_audio_decode::make_long_frame_files()
{
    const QString sine = QStringLiteral("sine=frequency=440:duration=5:sample_rate=%1");
    // FLAC's largest frame: 65535 samples, 1.49 s at 44.1 kHz.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", sine.arg(44100), "-ac", "2", "-c:a", "flac",
        "-frame_size", "65535", "-f", "flac", path("flac_65535.mp3") }));
    // A WAV packet holds 4096 bytes: 1.02 s of 8-bit mono at 4 kHz.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", sine.arg(4000), "-ac", "1", "-c:a", "pcm_u8",
        "-ar", "4000", "-f", "wav", path("u8_4k.mp3") }));
    // An IMA ADPCM block of 4096 bytes holds 8185 samples: 1.02 s at 8 kHz.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", sine.arg(8000), "-ac", "1", "-c:a",
        "adpcm_ima_wav", "-block_size", "4096", "-f", "wav", path("adpcm_4096.mp3") }));
    // The same in stereo, 8192-byte blocks: a planar frame, each channel's plane cut alike.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", sine.arg(8000), "-ac", "2", "-c:a",
        "adpcm_ima_wav", "-block_size", "8192", "-f", "wav", path("adpcm_stereo_8192.mp3") }));
}

namespace {

// The longest frame ffprobe decodes from the file, in seconds; 0 when it cannot tell.
double longest_frame_seconds(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=pkt_duration_time",
            "-of", "csv=p=0", file });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return 0;
    double longest = 0;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n'))
        longest = std::max(longest, line.trimmed().toDouble());
    return longest;
}

} // namespace

// Files that cannot be played, each for another reason.
void tst_audio_decode::make_unplayable_files()
{
    QFile(path("empty.mp3")).open(QIODevice::WriteOnly);
    QFile text(path("notes.mp3"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("not a sound\n").repeated(100));
    text.close();
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", "color=c=blue:s=32x32:d=1", "-frames:v", "1",
        path("picture.png") }));
    // A WAV whose format tag no decoder knows.
    QFile unknown(path("unknown.wav"));
    QVERIFY(unknown.open(QIODevice::WriteOnly));
    QDataStream wav(&unknown);
    wav.setByteOrder(QDataStream::LittleEndian);
    const quint32 data_size = 4096;
    wav.writeRawData("RIFF", 4);
    wav << quint32(36 + data_size);
    wav.writeRawData("WAVEfmt ", 8);
    wav << quint32(16) << quint16(0x7777) << quint16(2) << quint32(44100) << quint32(44100 * 4)
        << quint16(4) << quint16(16);
    wav.writeRawData("data", 4);
    wav << data_size;
    wav.writeRawData(QByteArray(int(data_size), '\x01').constData(), int(data_size));
    unknown.close();
}

void tst_audio_decode::cleanupTestCase()
{
    run_exit_path();
}

void tst_audio_decode::pulls_like_ffmpeg_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("buffer");
    for (const char *file : { "stereo48k.mp3", "mono22k.mp3", "stereo44k.wav", "short.wav" }) {
        for (int buffer : { 1, 100, 1152, 4096, 44100 })
            QTest::newRow(QByteArray(file).append('/').append(QByteArray::number(buffer)))
                << QString::fromLatin1(file) << buffer;
    }
}

// Every effect plays to its last sample, whatever the buffer size: no tail lost, nothing repeated.
void tst_audio_decode::pulls_like_ffmpeg()
{
    QFETCH(QString, file);
    QFETCH(int, buffer);
    const QString source = m_dir.filePath(file);
    const QVector<float> expected = reference(source);
    QVERIFY(!expected.isEmpty());

    QDirectSoundDevice whole_device(-1, QStringLiteral("whole"));
    QCOMPARE(whole_device.open_audio(source.toUtf8(), QStringLiteral("whole")), AudioError::None);
    const QVector<float> whole = pull_all(whole_device, 10 * 44100);

    PlayingLog log;
    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(source.toUtf8(), file), AudioError::None);
    QCOMPARE(device.current_md5(), file);
    const QVector<float> pulled = pull_all(device, static_cast<unsigned long>(buffer));

    QCOMPARE(pulled.size(), expected.size());
    QCOMPARE(first_difference(pulled, whole, 0.0f), -1);
    QCOMPARE(first_difference(pulled, expected, 1e-4f), -1);

    // The end is reported once, and the device is closed and silent afterwards.
    log.flush();
    QCOMPARE(log.events(), QStringList { PlayingLog::event(file, false) });
    QCOMPARE(device.state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device.current_md5().isEmpty());
    float out[64];
    QCOMPARE(device.fill_output(out, 32, 1.0f), 0ul);
}

// A packet the decoder rejects costs that packet only: the rest plays, in order, once.
void tst_audio_decode::corrupt_packet_plays_on()
{
    const QString corrupt = path("corrupt.mp3");
    const QVector<float> expected = reference(corrupt);
    QVERIFY(!expected.isEmpty());
    QVERIFY2(expected.size() < reference(path("stereo48k.mp3")).size(),
        "the fixture should lose a packet");

    for (unsigned long buffer : { 1ul, 383ul, 1152ul, 4096ul }) {
        PlayingLog log;
        QDirectSoundDevice device(-1, QStringLiteral("test"));
        QCOMPARE(device.open_audio(corrupt.toUtf8(), QStringLiteral("corrupt")), AudioError::None);
        const QVector<float> pulled = pull_all(device, buffer);
        QCOMPARE(pulled.size(), expected.size());
        QCOMPARE(first_difference(pulled, expected, 1e-4f), -1);
        log.flush();
        QCOMPARE(log.events(), QStringList { PlayingLog::event("corrupt", false) });
    }
}

void tst_audio_decode::corrupt_packet_leaves_no_gap_data()
{
    QTest::addColumn<int>("buffer");
    QTest::newRow("10 ms") << 441;
    QTest::newRow("100 ms") << 4410;
}

// What the callback hands over past a rejected packet is the effect itself, with no silence put
// in where the packet was: the good samples go on in the same buffer.
void tst_audio_decode::corrupt_packet_leaves_no_gap()
{
    QFETCH(int, buffer);
    const QString corrupt = path("corrupt.mp3");
    const QVector<float> expected = reference(corrupt);
    QVERIFY(!expected.isEmpty());
    QEffectPlayer::instance()->set_volume(1.0f);

    PlayingLog log;
    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(corrupt.toUtf8(), QStringLiteral("corrupt")), AudioError::None);
    const QVector<float> heard = pull_through_callback(device, static_cast<unsigned long>(buffer));
    QVERIFY(heard.size() >= expected.size());
    QVERIFY(heard.size() - expected.size() < 2 * buffer);
    const QVector<float> effect = heard.mid(0, expected.size());
    // A sine has a zero sample now and then, and the decoder's first frames may be silent; a
    // skipped packet would leave a gap of hundreds of frames.
    QVERIFY2(longest_zero_run(effect) < 64,
        qPrintable(QStringLiteral("%1 silent frames").arg(longest_zero_run(effect))));
    QCOMPARE(first_difference(effect, expected, 1e-4f), -1);
    QCOMPARE(heard.mid(expected.size()), QVector<float>(heard.size() - expected.size(), 0.0f));
    log.flush();
    QCOMPARE(log.events(), QStringList { PlayingLog::event("corrupt", false) });
}

void tst_audio_decode::cover_art_plays_only_audio()
{
    const QString cover = path("cover.mp3");
    QByteArray probe;
    QVERIFY(
        run_ffmpeg({ "-i", cover, "-map", "0:v", "-f", "image2pipe", "-c", "copy", "-" }, &probe));
    QVERIFY2(!probe.isEmpty(), "the fixture should carry a picture");
    const QVector<float> expected = reference(cover);

    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(cover.toUtf8(), QStringLiteral("cover")), AudioError::None);
    const QVector<float> pulled = pull_all(device, 1024);
    QCOMPARE(pulled.size(), expected.size());
    QCOMPARE(first_difference(pulled, expected, 1e-4f), -1);
}

void tst_audio_decode::long_frames_play_whole_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("FLAC, 65535-sample frames at 44.1 kHz") << QStringLiteral("flac_65535.mp3");
    QTest::newRow("8-bit WAV at 4 kHz") << QStringLiteral("u8_4k.mp3");
    QTest::newRow("IMA ADPCM WAV, 4096-byte blocks at 8 kHz") << QStringLiteral("adpcm_4096.mp3");
    QTest::newRow("stereo IMA ADPCM WAV, 8192-byte blocks at 8 kHz")
        << QStringLiteral("adpcm_stereo_8192.mp3");
}

// A decoded frame longer than a second is sound like any other: the effect plays whole, as
// ffmpeg decodes it, and ends once.
void tst_audio_decode::long_frames_play_whole()
{
    QFETCH(QString, file);
    const QString source = m_dir.filePath(file);
    const double longest = longest_frame_seconds(source);
    QVERIFY2(longest > 1.0, qPrintable(QStringLiteral("longest frame %1 s").arg(longest)));
    const QVector<float> expected = reference(source);
    QVERIFY(expected.size() >= 2 * 5 * m_rate);

    PlayingLog log;
    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(source.toUtf8(), file), AudioError::None);
    const QVector<float> pulled = pull_all(device, 4096);
    QCOMPARE(pulled.size() / 2, expected.size() / 2);
    QCOMPARE(first_difference(pulled, expected, 1e-4f), -1);
    log.flush();
    QCOMPARE(log.events(), QStringList { PlayingLog::event(file, false) });
}

void tst_audio_decode::volume_and_clamp_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<QVector<float>>("expected");
    QTest::newRow("full") << 1.0f
                          << QVector<float> { 0.5f, -0.25f, 1.0f, -1.0f, 0.9f, -0.9f, 1.0f, 0.1f };
    QTest::newRow("half") << 0.5f
                          << QVector<float> { 0.25f, -0.125f, 0.6f, -1.0f, 0.45f, -0.45f, 1.0f,
                                 0.05f };
    QTest::newRow("mute") << 0.0f << QVector<float>(8, 0.0f);
}

// Samples are scaled by the volume, then clamped to [-1, 1].
void tst_audio_decode::volume_and_clamp()
{
    QFETCH(float, volume);
    QFETCH(QVector<float>, expected);
    const QString wav = path("known.wav");
    QVERIFY(make_float_wav(wav, { 0.5f, -0.25f, 1.2f, -3.0f, 0.9f, -0.9f, 2.5f, 0.1f }, m_rate));

    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(wav.toUtf8(), QStringLiteral("known")), AudioError::None);
    const QVector<float> pulled = pull_all(device, 3, volume);
    QCOMPARE(pulled.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(qFuzzyCompare(1.0f + pulled[i], 1.0f + expected[i]),
            qPrintable(QStringLiteral("sample %1: %2, expected %3")
                           .arg(i)
                           .arg(double(pulled[i]))
                           .arg(double(expected[i]))));
}

void tst_audio_decode::pause_resumes_where_it_stopped()
{
    const QString mp3 = path("stereo48k.mp3");
    QDirectSoundDevice reference_device(-1, QStringLiteral("reference"));
    QCOMPARE(reference_device.open_audio(mp3.toUtf8(), QStringLiteral("a")), AudioError::None);
    const QVector<float> uninterrupted = pull_all(reference_device, 500);

    PlayingLog log;
    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(mp3.toUtf8(), QStringLiteral("a")), AudioError::None);
    QVector<float> buffer(2 * 500);
    QVector<float> pulled;
    for (int i = 0; i < 7; ++i)
        pulled += buffer.mid(0, int(2 * device.fill_output(buffer.data(), 500, 1.0f)));

    QVERIFY(device.pause_or_resume());
    QCOMPARE(device.state(), int(QDirectSoundDevice::Paused));
    QCOMPARE(device.current_md5(), QStringLiteral("a"));
    QCOMPARE(device.fill_output(buffer.data(), 500, 1.0f), 0ul);
    QVERIFY(device.pause_or_resume());
    QCOMPARE(device.state(), int(QDirectSoundDevice::Playing));

    pulled += pull_all(device, 500);
    QCOMPARE(pulled.size(), uninterrupted.size());
    QCOMPARE(first_difference(pulled, uninterrupted, 0.0f), -1);
    log.flush();
    QCOMPARE(log.events(), QStringList { PlayingLog::event("a", false) });
}

void tst_audio_decode::failed_open_leaves_device_closed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<AudioError>("error");
    QTest::newRow("missing") << path("missing.mp3") << AudioError::OpenInput;
    QTest::newRow("empty path") << QString() << AudioError::OpenInput;
    QTest::newRow("empty file") << path("empty.mp3") << AudioError::OpenInput;
    QTest::newRow("text") << path("notes.mp3") << AudioError::OpenInput;
    QTest::newRow("picture only") << path("picture.png") << AudioError::NoAudioStream;
    QTest::newRow("unknown codec") << path("unknown.wav") << AudioError::UnsupportedCodec;
}

void tst_audio_decode::failed_open_leaves_device_closed()
{
    QFETCH(QString, file);
    QFETCH(AudioError, error);
    PlayingLog log;
    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(path("stereo44k.wav").toUtf8(), QStringLiteral("before")),
        AudioError::None);
    QCOMPARE(device.open_audio(file.toUtf8(), QStringLiteral("bad")), error);
    QCOMPARE(device.state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device.current_md5().isEmpty());
    float out[64];
    QCOMPARE(device.fill_output(out, 32, 1.0f), 0ul);

    // The device recovers for the next effect.
    QCOMPARE(device.open_audio(path("stereo44k.wav").toUtf8(), QStringLiteral("after")),
        AudioError::None);
    QCOMPARE(pull_all(device, 4096).size(), reference(path("stereo44k.wav")).size());
    log.flush();
    QCOMPARE(log.events(), QStringList { PlayingLog::event("after", false) });
}

// The callback keeps an effect's last samples and silences only the rest of its buffer.
void tst_audio_decode::callback_keeps_last_samples()
{
    const QVector<float> samples { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    const QString wav = path("tail.wav");
    QVERIFY(make_float_wav(wav, samples, m_rate));
    QEffectPlayer::instance()->set_volume(1.0f);

    QDirectSoundDevice device(-1, QStringLiteral("test"));
    QCOMPARE(device.open_audio(wav.toUtf8(), QStringLiteral("tail")), AudioError::None);
    QVector<float> out(2 * 16, 7.0f);
    QCOMPARE(QDirectSoundDevice::audio_callback(nullptr, out.data(), 16, nullptr, 0, &device),
        int(paContinue));
    QCOMPARE(first_difference(out.mid(0, samples.size()), samples, 1e-6f), -1);
    QCOMPARE(out.mid(samples.size()), QVector<float>(out.size() - samples.size(), 0.0f));
    QCOMPARE(device.state(), int(QDirectSoundDevice::Closed));
}

QTEST_GUILESS_MAIN(tst_audio_decode)
#include "tst_audio_decode.moc"
