/*
 * Makes and measures audio for tests. ffmpeg generates tones, float WAVs and MP3s with a cover,
 * and decodes files to float stereo; a copy of a file can also be corrupted in its middle. Output
 * is pulled from a QDirectSoundDevice, either through fill_output with guard values around the
 * buffer or through its audio callback, until it stops playing. The measures all work on
 * interleaved stereo floats (left, right, left, ...). Every ffmpeg call goes through run_ffmpeg.
 */
#include "AudioTestFiles.h"

#include "QDirectSoundDevice.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiotest {

bool run_ffmpeg(const QStringList &args, QByteArray *out)
{
    QProcess ffmpeg;
    // -nostdin and -y keep ffmpeg from waiting on input or on a prompt to overwrite.
    ffmpeg.start(
        QStringLiteral("ffmpeg"), QStringList { "-nostdin", "-loglevel", "error", "-y" } + args);
    if (!ffmpeg.waitForStarted()) {
        qWarning("ffmpeg does not start");
        return false;
    }
    ffmpeg.closeWriteChannel();
    QByteArray data;
    // Output is read while ffmpeg runs, so a large output cannot fill the pipe and stall the
    // process.
    while (ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.waitForReadyRead(100);
        data += ffmpeg.readAllStandardOutput();
    }
    data += ffmpeg.readAllStandardOutput();
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg %s failed: %s", qPrintable(args.join(' ')),
            ffmpeg.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = data;
    return true;
}

bool make_tone(const QString &path, double frequency, double seconds, int rate, int channels)
{
    // For example, 440 Hz for 1.5 s at 44100 gives
    // "sine=frequency=440:duration=1.5:sample_rate=44100".
    const QString source = QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=%3")
                               .arg(frequency)
                               .arg(seconds)
                               .arg(rate);
    QStringList codec { "-c:a", "pcm_s16le" };
    // A .mp3 path gets 128 kb/s MP3; any other path gets 16-bit PCM.
    if (path.endsWith(QLatin1String(".mp3")))
        codec = QStringList { "-c:a", "libmp3lame", "-b:a", "128k" };
    return run_ffmpeg(QStringList { "-f", "lavfi", "-i", source, "-ac", QString::number(channels) }
        + codec + QStringList { path });
}

bool make_float_wav(const QString &path, const QVector<float> &stereo, int rate)
{
    QTemporaryFile raw;
    if (!raw.open())
        return false;
    // The interleaved floats go in as raw f32le stereo; the temporary file is removed when raw
    // goes out of scope, after ffmpeg has finished.
    raw.write(reinterpret_cast<const char *>(stereo.constData()),
        static_cast<qint64>(stereo.size() * sizeof(float)));
    raw.close();
    return run_ffmpeg({ "-f", "f32le", "-ar", QString::number(rate), "-ac", "2", "-i",
        raw.fileName(), "-c:a", "pcm_f32le", path });
}

bool make_mp3_with_cover(const QString &path, double seconds)
{
    const QString picture = path + QStringLiteral(".png");
    const QString sound = path + QStringLiteral(".plain.mp3");
    // The steps stop at the first failure; the audio is copied without re-encoding, and the image
    // is marked as the attached picture. The two intermediate files are removed whatever the
    // outcome.
    const bool made
        = run_ffmpeg({ "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", picture })
        && make_tone(sound, 440, seconds)
        && run_ffmpeg({ "-i", picture, "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy",
            "-disposition:v", "attached_pic", "-id3v2_version", "3", path });
    QFile::remove(picture);
    QFile::remove(sound);
    return made;
}

bool make_corrupt_copy(const QString &source, const QString &path)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    const int middle = bytes.size() / 2;
    // Up to 300 bytes from the middle are overwritten with the same pattern on every run; for a
    // 1000-byte file that is bytes 500 to 799.
    for (int i = middle; i < middle + 300 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 37) & 0xff);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

QVector<float> ffmpeg_decode(const QString &path, int rate)
{
    QByteArray raw;
    if (!run_ffmpeg(
            { "-i", path, "-f", "f32le", "-ac", "2", "-ar", QString::number(rate), "-" }, &raw))
        return {};
    // Whole floats only; a trailing partial float is dropped.
    QVector<float> samples(raw.size() / static_cast<int>(sizeof(float)));
    std::memcpy(
        samples.data(), raw.constData(), static_cast<size_t>(samples.size()) * sizeof(float));
    return samples;
}

QVector<float> pull_all(QDirectSoundDevice &device, unsigned long buffer_frames, float volume)
{
    constexpr float canary = 12345.0f;
    const auto capacity = static_cast<int>(buffer_frames * 2);
    // One guard element before and one after the buffer, preset to 12345, a value outside the
    // audio range, show a write outside it.
    QVector<float> buffer(capacity + 2, canary);
    QVector<float> pulled;
    // Bounded so that a device that never ends fails instead of hanging.
    for (int calls = 0; device.state() == QDirectSoundDevice::Playing && calls < 10'000'000;
         ++calls) {
        std::fill(buffer.begin() + 1, buffer.end() - 1, canary);
        const unsigned long written = device.fill_output(buffer.data() + 1, buffer_frames, volume);
        // Fails when the device reports more frames than it was given, or has touched a guard.
        if (written > buffer_frames || buffer.first() != canary || buffer.last() != canary) {
            QTest::qFail("fill_output wrote outside its buffer", __FILE__, __LINE__);
            return pulled;
        }
        // Every sample of a reported frame must have been overwritten; a value still equal to the
        // guard means it was claimed but never written.
        for (int i = 1; i <= static_cast<int>(written * 2); ++i) {
            if (buffer[i] == canary) {
                QTest::qFail("fill_output reported frames it did not write", __FILE__, __LINE__);
                return pulled;
            }
        }
        pulled.append(buffer.mid(1, static_cast<int>(written * 2)));
    }
    return pulled;
}

QVector<float> pull_through_callback(QDirectSoundDevice &device, unsigned long buffer_frames)
{
    QVector<float> buffer(static_cast<int>(buffer_frames * 2));
    QVector<float> heard;
    for (int calls = 0; device.state() == QDirectSoundDevice::Playing && calls < 10'000'000;
         ++calls) {
        std::fill(buffer.begin(), buffer.end(), 12345.0f);
        // The whole buffer is appended, so frames the callback leaves alone show up as 12345.
        QDirectSoundDevice::audio_callback(
            nullptr, buffer.data(), buffer_frames, nullptr, 0, &device);
        heard += buffer;
    }
    return heard;
}

int longest_zero_run(const QVector<float> &stereo)
{
    int longest = 0;
    int run = 0;
    for (int i = 0; i + 1 < stereo.size(); i += 2) {
        // A frame counts as silent only when both channels are exactly 0.
        run = stereo[i] == 0.0f && stereo[i + 1] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

int first_difference(const QVector<float> &a, const QVector<float> &b, float tolerance)
{
    const int common = std::min(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        if (std::fabs(a[i] - b[i]) > tolerance)
            return i;
    }
    // -1 only for equal lengths with every sample within tolerance; otherwise the shorter length,
    // as with 4 and 6 floats giving 4.
    return a.size() == b.size() ? -1 : common;
}

double rms(const QVector<float> &stereo)
{
    if (stereo.size() < 2)
        return 0.0;
    double sum = 0.0;
    // Sums the left channel only, since i steps by 2.
    for (int i = 0; i < stereo.size(); i += 2)
        sum += static_cast<double>(stereo[i]) * static_cast<double>(stereo[i]);
    return std::sqrt(sum / (stereo.size() / 2));
}

float peak(const QVector<float> &samples)
{
    float highest = 0.0f;
    for (float sample : samples)
        highest = std::max(highest, std::fabs(sample));
    return highest;
}

QVector<float> sounding_part(const QVector<float> &stereo)
{
    int first = 0;
    int last = stereo.size();
    // Samples below 1e-3 count as silent; first is rounded down and last up to even, so the part
    // holds whole frames: 5 and 9 become 4 and 10.
    while (first < last && std::fabs(stereo[first]) < 1e-3f)
        ++first;
    while (last > first && std::fabs(stereo[last - 1]) < 1e-3f)
        --last;
    first -= first % 2;
    last += last % 2;
    return stereo.mid(first, last - first);
}

int silence_after_sound(const QVector<float> &stereo)
{
    int last = stereo.size();
    while (last > 0 && stereo[last - 1] == 0.0f)
        --last;
    // Counts trailing frames of exact zeros; a buffer that is all zeros gives 0.
    return last == 0 ? 0 : (stereo.size() - last) / 2;
}

} // namespace audiotest
