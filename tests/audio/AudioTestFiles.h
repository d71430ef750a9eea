#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QDirectSoundDevice;

// Sound files made at test time with the ffmpeg program, and what ffmpeg itself decodes them to.
namespace audiotest {

// Runs ffmpeg quietly with the arguments; the standard output is returned through out when given.
bool run_ffmpeg(const QStringList &args, QByteArray *out = nullptr);

// A sine tone; the container and codec follow the extension (.mp3: MP3 at 128 kb/s, .wav: 16-bit).
bool make_tone(
    const QString &path, double frequency, double seconds, int rate = 44100, int channels = 2);
// A float WAV holding exactly these interleaved stereo samples.
bool make_float_wav(const QString &path, const QVector<float> &stereo, int rate);
// An MP3 tone that carries a cover picture, which the demuxer shows as a video stream whose one
// packet comes first.
bool make_mp3_with_cover(const QString &path, double seconds);
// A copy of an MP3 with a run of bytes in its middle overwritten, which the decoder rejects.
bool make_corrupt_copy(const QString &source, const QString &path);

// What "ffmpeg -i path -f f32le -ac 2 -ar rate" produces: interleaved float stereo.
QVector<float> ffmpeg_decode(const QString &path, int rate);

// Pulls an opened effect from the device in buffers of the given size until it ends, keeping only
// the frames the device reports as written. Fails the test if a buffer is written out of bounds.
QVector<float> pull_all(
    QDirectSoundDevice &device, unsigned long buffer_frames, float volume = 1.0f);

// Runs the device's real audio callback into buffers of the given size until the effect ends,
// keeping every sample handed over, the silence after the effect's end included.
QVector<float> pull_through_callback(QDirectSoundDevice &device, unsigned long buffer_frames);

// The longest run of frames in which both channels are exactly zero.
int longest_zero_run(const QVector<float> &stereo);

// Index of the first sample that differs by more than the tolerance, or -1 when the two agree
// (a length difference counts as a difference at the shorter length).
int first_difference(const QVector<float> &a, const QVector<float> &b, float tolerance);

// Root mean square of the left channel of interleaved stereo.
double rms(const QVector<float> &stereo);

// The largest magnitude of any sample.
float peak(const QVector<float> &samples);
// A recording without the silence before and after the sound in it.
QVector<float> sounding_part(const QVector<float> &stereo);
// How many frames of exact zeros end a recording, after the last sound in it; 0 while nothing
// has sounded yet.
int silence_after_sound(const QVector<float> &stereo);

} // namespace audiotest
