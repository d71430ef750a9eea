#pragma once

#include "AudioError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <portaudio.h>

#include <atomic>
#include <mutex>

class QThread;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

// One output device of the platform's audio host API (DirectSound on Windows, ALSA on Linux).
// It lives in a thread of its own, where play requests open the effect file; PortAudio's callback
// thread then decodes and resamples the effect on demand into interleaved float stereo at the
// device's rate. The device mutex guards the decoder and the digest between those threads and the
// GUI thread; the stream lock guards the PortAudio stream between the device and GUI threads.
// Both are standard mutexes, whose hand-overs ThreadSanitizer can follow.
class QDirectSoundDevice : public QObject {
    Q_OBJECT

public:
    enum State { Playing = 1, Closed = 2, Paused = 3, Stopped = 4 };

    QDirectSoundDevice(int device_index, const QString &name, QObject *parent = nullptr);
    ~QDirectSoundDevice() override;

    QString name() const { return m_name; }
    void set_name(const QString &name) { m_name = name; }
    int device_index() const { return m_device_index; }
    int state() const { return m_state.load(); }
    QString current_md5() const;
    float rate() const { return m_rate.load(); }

    // The player's switch generation in which this device became current, 0 while it is not.
    // A play request carries the generation it was sent in; one sent before a later switch is
    // dropped, even when the device has become current again since.
    void set_current(quint64 generation) { m_generation.store(generation); }

    bool ensure_stream();
    bool prepare_output_params();
    // The buffer size the stream asks for; 0 when the host API chooses it.
    unsigned long frames_per_buffer() const { return m_frames_per_buffer; }
    PaStream *stream() const; // null while the device has none

    // Opens an effect for playing under the given digest; on failure the device is left closed.
    AudioError open_audio(const QByteArray &path, const QString &md5);
    void close_stream();
    void set_state(int state);
    // Pauses a playing effect or resumes a paused one; false when the device holds no effect.
    bool pause_or_resume();

    // Writes up to frames stereo frames of the current effect to out and returns how many it wrote;
    // the caller owns the rest of the buffer. Ends the effect at its last sample.
    unsigned long fill_output(float *out, unsigned long frames, float volume);

    static void scale_into(float *dst, const float *src, unsigned long count, float volume);
    static float clamp_unit(float a);

    static int audio_callback(const void *input, void *output, unsigned long frame_count,
        const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags status_flags,
        void *device);

    // Closes the stream and the effect without telling anyone, and ends the device thread; the
    // device takes no requests afterwards. For the end of the process.
    void shut_down();

public slots:
    // Plays for whatever generation the device is current in; nothing when it is not current.
    void play(const QString &audio_md5, const QString &audio_file);
    void play(const QString &audio_md5, const QString &audio_file, quint64 generation);

private:
    enum class Step { Converted, Failed, Ended };

    // An opened effect: its demuxer, decoder and resampler with their packet and frames. The
    // device holds the one playing. Opening and probing a file takes milliseconds; a new effect
    // is opened into one of its own outside the device mutex, which the audio callback waits
    // on, and swapped in under it, so a late callback cannot make the stream underrun and drop
    // the first samples.
    struct OpenedEffect {
        AVFormatContext *format_ctx = nullptr;
        AVStream *audio_stream = nullptr;
        AVCodecContext *codec_ctx = nullptr;
        SwrContext *resampler = nullptr;
        AVPacket *packet = nullptr;
        AVFrame *decoded_frame = nullptr;
        AVFrame *convert_frame = nullptr;
        int output_rate = 44100; // the rate the resampler produces
        OpenedEffect() = default;
        OpenedEffect(const OpenedEffect &) = delete;
        OpenedEffect &operator=(const OpenedEffect &) = delete;
        ~OpenedEffect() { reset(); }
        void reset(); // frees everything it holds
        void swap(OpenedEffect &other);
    };
    static AudioError open_effect(const QByteArray &path, int output_rate, OpenedEffect *effect);
    // Under the device mutex: the opened effect replaces the current one and starts playing.
    void install_locked(OpenedEffect *effect, const QString &md5);
    void close_audio();
    unsigned long deliver_converted(float *out, unsigned long frames, float volume);
    Step decode_next();
    bool feed_decoder();
    AudioError convert(AVFrame *decoded);
    void close_stream_handle();

    QThread *m_thread = nullptr;
    QString m_name;
    OpenedEffect m_effect; // the effect playing, under the device mutex
    int m_consumed = 0; // frames of m_effect.convert_frame already handed out
    std::atomic<int> m_state { Stopped };
    QString m_md5;
    mutable std::mutex m_mutex;
    int m_device_index = paNoDevice;
    PaStream *m_stream = nullptr;
    mutable std::recursive_mutex m_stream_mutex;
    PaStreamParameters m_output_params {};
    double m_latency = 0.0;
    unsigned long m_frames_per_buffer = 0;
    std::atomic<float> m_rate { 44100.0f };
    std::atomic<quint64> m_generation { 0 };
    std::atomic<quint64> m_callbacks { 0 }; // buffers the stream has asked for so far
};
