#pragma once

#include "AudioError.h"

#include "EffectDecoder.h"
#include "EffectHandOver.h"
#include "OutputStream.h"
#include "OutputWatch.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class EffectSource;
class QThread;
class QTimer;

// One output device of the platform's audio host API (DirectSound on Windows, ALSA on Linux).
// It lives in a thread of its own, where a play request opens the effect and decodes its head (a
// few hundred milliseconds, as interleaved float stereo at the device's rate) into a ring of
// fixed size; the device's decoder thread keeps decoding ahead into that ring while it plays, and
// PortAudio's callback only copies from it through a lock-free hand-over: it never waits on a
// decoder, a file, a lock or an allocation, and a decoder that falls behind costs a counted
// dropout, not a stall. Every effect is opened and decoded by a thread of its own, which a stop, a
// switch, a newer play or the end abandons (at its next packet, or left stuck in a read); the
// device waits a bounded time for an effect's head, and a file that stops delivering ends its
// effect. Every PortAudio call runs in the device thread (a stream's start on a thread of the
// stream's own, OutputStream.h), under no lock the GUI thread takes, and a watch (OutputWatch.h)
// tells the user and ends the effect when one of them does not come back (a frozen sound
// server, an output that went away); the GUI thread and the quit never wait for one. Behind
// ALSA each play drops what the stream has queued and starts it again with the effect first in
// its buffer, so the effect never waits behind queued silence; a stop or a pause drops the queue
// too and closes the stream, and a stream unused for a few seconds is closed: a play or a resume
// after them opens a new one, on the sound server of its time, which may have been restarted
// meanwhile. A stream whose callbacks pause is waited out a few seconds (the server moving it to
// another output), then told as failed.
// An effect ends, and a pause counts what was heard, by the stream's own output time. The device
// mutex serialises the threads that publish and control effects (the device's and the GUI's) and
// guards the digest; the stream lock guards the PortAudio stream within the device thread (and a
// caller outside the stream). Both are standard mutexes, whose hand-overs ThreadSanitizer can
// follow, and the callback takes neither.
class QDirectSoundDevice : public QObject {
    Q_OBJECT

public:
    enum State { Playing = 1, Closed = 2, Paused = 3, Stopped = 4 };

    QDirectSoundDevice(int device_index, const QString &name, QObject *parent = nullptr);
    ~QDirectSoundDevice() override;

    QString name() const { return m_name; }
    void set_name(const QString &name) { m_name = name; }
    int device_index() const { return m_device_index; }
    int state() const { return m_handover.state(); }
    QString current_md5() const;
    float rate() const { return m_rate.load(); }

    // The player's switch generation in which this device became current, 0 while it is not.
    // A play request carries the generation it was sent in; one sent before a later switch is
    // dropped, even when the device has become current again since.
    void set_current(quint64 generation) { m_generation.store(generation); }
    // Counts stops (and the shut-down): a play request sent before one is dropped.
    quint64 stops() const { return m_stops.load(); }
    // Said by whoever queues a play request, before queueing it: a play still waiting for its
    // effect's head gives way to a newer one, and a play still queued when the device thread
    // turns out to be held by the output is over at once.
    void note_play_sent(const QString &md5);
    // True while the device thread is held in a call to the output that has not come back in
    // time (a frozen sound server, an output that went away): plays for it are refused.
    bool stuck() const { return m_watch.stuck(); }

    bool ensure_stream();
    bool prepare_output_params();
    // The buffer size the stream asks for; 0 when the host API chooses it.
    unsigned long frames_per_buffer() const { return m_frames_per_buffer; }
    PaStream *stream() const; // null while the device has none

    // Opens an effect, decodes its head and plays it under the given digest, the decoder thread
    // decoding on; on failure the device is left closed.
    AudioError open_audio(const QByteArray &path, const QString &md5);
    // Stops the device and has its thread close the stream; returns at once.
    void close_stream();
    void set_state(int state);
    // Pauses a playing effect or resumes a paused one; false when the device holds no effect.
    bool pause_or_resume();

    // Writes up to frames stereo frames of the current effect to out and returns how many it wrote;
    // the caller owns the rest of the buffer. Waits for the decoder where it is behind, ends the
    // effect at its last sample and reports the end at once: for callers outside the stream.
    unsigned long fill_output(float *out, unsigned long frames, float volume);

    static void scale_into(float *dst, const float *src, unsigned long count, float volume);
    static float clamp_unit(float a);

    // PortAudio's callback. Called by a stream, it leaves the report of an effect's end to the
    // device thread; called directly (no timing information), it reports the end itself.
    static int audio_callback(const void *input, void *output, unsigned long frame_count,
        const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags status_flags,
        void *device);
    static void stream_finished(void *device);

    // Closes the stream and the effect without telling anyone, and ends the device thread; the
    // device takes no requests afterwards. For the end of the process: begin_shut_down asks,
    // finish_shut_down waits until the deadline at most, then leaves a thread held in a driver or
    // a read behind; true when the device thread ended.
    void shut_down();
    void begin_shut_down();
    bool finish_shut_down(std::chrono::steady_clock::time_point deadline);
    // The device thread did not end at the shut-down (it still holds its stream), or a stream's
    // start was left behind: the device is kept, and PortAudio not torn down.
    bool left_behind() const { return m_left_behind || m_output.left_behind() > 0; }
    // Ends a device made with new: shuts it down and deletes it, unless its thread was left behind
    // in a call to the output. That thread, and PortAudio's for its stream, go on in the device
    // when the output answers again: such a device is kept, on purpose, for the rest of the run.
    // Delete a device directly (or let one on the stack go) only when no output can hold its
    // thread; decoder threads left behind never need the device.
    static void release(QDirectSoundDevice *device);

    // The engine's own memory figure: bytes of decoded sound held by every device's effects, now
    // and at the highest since the peak was last reset.
    static qint64 effect_bytes_held() { return DecodedEffect::bytes_held(); }
    static qint64 peak_effect_bytes_held() { return DecodedEffect::peak_bytes_held(); }
    static void reset_peak_effect_bytes_held() { DecodedEffect::reset_peak_bytes_held(); }
    // The decoder thread's progress, frames decoded ahead since the device was made, and whether
    // it is still decoding an effect.
    quint64 frames_decoded_ahead() const { return m_decoder.frames_decoded(); }
    bool decoding() const { return m_decoder.busy(); }
    // Buffers in which the playing effect had fewer frames decoded than the stream asked for.
    quint64 dropouts() const { return m_dropouts.load(); }

signals:
    // The stream failed while an effect played, or could not be opened or started (the sound
    // server or the device went away): the effect has been ended and the stream closed; the next
    // play opens a new one. Said once, until a stream starts again.
    void stream_failed();

public slots:
    // Plays for whatever generation the device is current in; nothing when it is not current.
    void play(const QString &audio_md5, const QString &audio_file);
    void play(const QString &audio_md5, const QString &audio_file, quint64 generation);
    // As above, and dropped when a stop came after the request was sent (stops() then).
    void play(
        const QString &audio_md5, const QString &audio_file, quint64 generation, quint64 stops);

protected:
    // In the device thread, once a play has handed its effect over and before the stream starts
    // with it. Does nothing; a test lingers in it to show what a running stream would take.
    virtual void effect_handed_over() { }
    // On the thread that starts the stream, right before the start. Does nothing; a test holds
    // it to stand for a start that never comes back.
    virtual void stream_starting() { }

private slots:
    // Reports an effect the callback has played to its end and frees what it let go of.
    void collect_ended();
    // In the device thread: an effect was handed over, so the stream is no longer idle.
    void watch_play();
    // Starts the stream afresh so that the effect just published is the first thing it plays.
    void restart_with_effect();
    // Drops what the stream has queued, after a stop or a pause.
    void halt_stream();
    // Closes the stream, after the device stopped being current.
    void release_stream();
    // The last request of the shut-down: the stream closes and the thread ends.
    void finish();

private:
    void give_up_stuck_output();
    // Under the device mutex: the playing effect's file has delivered nothing for too long.
    bool read_stalled_locked();
    // Under the stream mutex: a running stream is stopped before a new effect is handed over.
    void stop_before_install_locked();
    // Where the stream last was in the playing effect: the frame that its output reached at a
    // time of the stream's clock. Written by the callback only, read whole through a sequence.
    struct Heard {
        quint64 serial = 0;
        quint64 first_frame = 0; // the effect's frame played at `time`
        quint64 frames = 0; // frames of the effect that followed it in that buffer
        quint64 segment_start = 0; // the frame the stream (re)started with
        double time = 0.0;
    };
    // Copies the current effect into out, scaled, without waiting on anything; returns the frames.
    // With the stream's timing it keeps the stream's position in the effect and its end time.
    unsigned long fill_realtime(
        float *out, unsigned long frames, float volume, const PaStreamCallbackTimeInfo *time);
    void publish_heard(const Heard &heard);
    bool read_heard(Heard *heard) const;
    // Opens and decodes the head of an effect, giving up once the request is no longer the
    // newest; the effect's ring is made for the decoder thread to go on.
    // Starts the effect's own decoder thread on its head.
    std::shared_ptr<EffectDecoder::Job> open_in_thread(const QByteArray &path);
    AudioError open_effect(const QByteArray &path, quint64 request,
        std::unique_ptr<EffectSource> *source, std::unique_ptr<DecodedEffect> *effect);
    // Under the device mutex: the effect replaces the current one and starts playing; returns
    // it for a decoder to go on with when one follows (marked so before it is published).
    DecodedEffect *install_locked(
        std::unique_ptr<DecodedEffect> effect, const QString &md5, bool decoder_follows);
    // True when the stream (active or not, at its time) has played the ended effect out.
    bool end_heard(bool stream_active, double stream_time);
    // In the device thread: a stream that no longer runs while an effect plays has failed.
    bool stream_has_failed_locked();
    void end_failed_stream();
    // Says stream_failed once, until a stream starts again.
    void tell_stream_failed();
    void report_end_locked();
    // Queues halt_stream into the device thread.
    void halt_soon();
    void close_audio();
    // Starts the stream, and on Windows waits until it has run a few buffers; a start that does
    // not come back is told and ends the effect.
    bool start_stream();
    // In the device thread: closes a stream nothing has played on for a while.
    void close_idle_stream();

    QThread *m_thread = nullptr;
    QTimer *m_end_watch = nullptr; // in the device thread, running while an effect may play
    QString m_name;
    EffectHandOver m_handover;
    QString m_md5; // the effect last published and not yet reported over, under the device mutex
    quint64 m_md5_serial = 0;
    mutable std::mutex m_mutex;
    int m_device_index = paNoDevice;
    OutputStream m_output; // under the stream lock
    std::optional<std::chrono::steady_clock::time_point> m_idle_since; // the device thread's
    mutable std::recursive_mutex m_stream_mutex;
    PaStreamParameters m_output_params {};
    bool m_output_checked = false; // the parameters are prepared and supported, under the lock
    double m_latency = 0.0;
    unsigned long m_frames_per_buffer = 0;
    std::atomic<float> m_rate { 44100.0f };
    std::atomic<quint64> m_generation { 0 };
    std::atomic<quint64> m_callbacks { 0 }; // buffers the stream has asked for so far
    // Silent frames the callback writes before the effect; set only while the stream is stopped.
    std::atomic<unsigned long> m_lead_in { 0 };
    // Counts play requests, stops, switches and the shut-down: a head decode gives up, and its
    // effect is not installed, once a newer one has come.
    std::atomic<quint64> m_request { 0 };
    std::atomic<quint64> m_stops { 0 };
    std::atomic<quint64> m_dropouts { 0 };
    // The callback's record of what the stream plays, and of when the last effect's end sounds.
    std::atomic<quint64> m_heard_sequence { 0 };
    std::atomic<quint64> m_heard_serial { 0 };
    std::atomic<quint64> m_heard_first { 0 };
    std::atomic<quint64> m_heard_frames { 0 };
    std::atomic<quint64> m_heard_segment { 0 };
    std::atomic<double> m_heard_time { 0.0 };
    // When the stream's own thread last saw the stream stop (steady clock, ns): the sound server
    // has answered the stop by then.
    std::atomic<qint64> m_stopped_at_ns { 0 };
    std::atomic<bool> m_new_segment { false };
    std::atomic<quint64> m_end_serial { 0 };
    std::atomic<double> m_end_time { 0.0 };
    // The device thread's: the ended effect it waits to be heard out, and since when.
    quint64 m_end_seen_serial = 0;
    std::chrono::steady_clock::time_point m_end_seen_at;
    // The device thread's watch on a playing stream: callbacks seen and since when none came.
    quint64 m_watched_callbacks = 0;
    std::optional<std::chrono::steady_clock::time_point> m_callbacks_still_since;
    // The device thread's watch on a playing effect's file: frames decoded, since when no more.
    quint64 m_stall_decoded = 0;
    std::optional<std::chrono::steady_clock::time_point> m_stall_since;
    std::atomic<quint64> m_plays_sent { 0 };
    QStringList m_plays_queued; // sent and not yet taken, under the device mutex
    quint64 m_plays_taken = 0; // the device thread's
    std::atomic<bool> m_failure_told { false };
    OutputWatch m_watch;
    bool m_shutting_down = false; // the GUI thread's
    bool m_left_behind = false;
    // Declared last, so destroyed first: its decoders are abandoned before the hand-over goes,
    // which leaves an effect that one held in a read still writes into to that decoder to free.
    EffectDecoder m_decoder;
};
