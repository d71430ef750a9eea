// The stream half of QDirectSoundDevice: its PortAudio stream opened, started with an effect,
// halted by a stop or a pause, closed when idle or no longer current, and watched for failure.
#include "QDirectSoundDevice.h"

#include "AudioHostApi.h"
#include "PlayingSignalQueue.h"
#include "QEffectPlayer.h"
#include "RealtimeWhileAlive.h"

#include <QTimer>

#ifdef Q_OS_LINUX
#include <pa_linux_alsa.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A running stream costs the program and the sound server wake-ups, silent or not, and every
// play starts it afresh anyway: it is closed this long after the last effect ended. Closed, not
// only stopped: a stream belongs to the sound server's connection it was opened on, and a server
// restarted meanwhile (crashed, restarted by the desktop, its only output unplugged and back)
// leaves that connection dead, where starting the stopped stream again never returns. The next
// play opens a new stream, on the server of its time, as a fresh paplay would.
constexpr auto kIdleStop = std::chrono::seconds(3);

constexpr double kLeadInSeconds = 0.003;
// A stream that is no longer active while an effect plays (its thread ended on an error: the
// sound server or the device went away) has failed once it stays so this long.
constexpr auto kStreamStillLimit = std::chrono::milliseconds(1500);
// A stream still active whose callbacks have paused is waited out this long: the sound server
// holds a stream it moves to another output, or whose sink switches rate, for a second or two
// (up to about 2 s seen on a fresh server), and plays on. Silent longer, it has failed: a frozen
// server is told within about this long.
constexpr auto kStreamHeldLimit = std::chrono::seconds(5);

#ifdef Q_OS_WIN
constexpr PaStreamFlags kStreamFlags = paClipOff;
#else
// A stream (re)started for an effect fills its first buffer from the callback, with the effect.
constexpr PaStreamFlags kStreamFlags = paClipOff | paPrimeOutputBuffersUsingStreamCallback;
#endif

} // namespace

bool QDirectSoundDevice::ensure_stream()
{
    const std::lock_guard stream_guard(m_stream_mutex);
    if (m_output.active())
        return true;
    if (m_output.startable()) {
#ifndef Q_OS_WIN
        return true; // the play starts it with its effect
#else
        if (start_stream())
            return true;
#endif
    }
    // A stream that stopped on its own still holds the device; one stopped earlier may belong to
    // a sound server connection that has died since: either is closed, never started again.
    m_output.close();
    // The device's parameters come from PortAudio's list, made once per run: checked once, since
    // the check opens the device too, which behind a sound server costs a play after a quiet
    // spell (whose stream was closed) a connection of its own.
    if (!m_output_checked && !prepare_output_params())
        return false;
    m_output_checked = true;

    bool opened = false;
    {
        // Behind ALSA's PulseAudio plugin, the plugin's own thread carries the sound to the
        // server; it is made while the stream opens and takes this thread's scheduling.
        const RealtimeWhileAlive realtime;
        opened = m_output.open(m_output_params, m_rate.load(), m_frames_per_buffer, kStreamFlags);
    }
    if (!opened)
        return false;
#ifdef Q_OS_LINUX
    // Small buffers need a callback that runs on time beside a busy machine. Without the right
    // to real-time scheduling PortAudio keeps the thread's normal priority and plays on.
    PaAlsa_EnableRealtimeScheduling(m_output.handle(), 1);
#endif
#ifndef Q_OS_WIN
    // The play that opened it starts it, with its effect.
    return true;
#else
    return start_stream();
#endif
}

bool QDirectSoundDevice::start_stream()
{
    const quint64 callbacks_before = m_callbacks.load();
    // Waited for a bounded time, outside the watch: a start that does not come back is given up
    // here, and its stream left behind.
    const OutputStream::Start started = m_output.start([this] { stream_starting(); });
    if (started == OutputStream::Start::Failed) {
        // Nothing will be heard: the effect is over, and the next play opens a new stream.
        end_failed_stream();
        return false;
    }
    if (started != OutputStream::Start::Started) {
        // The output does not answer: each play is over at once.
        m_output.close(); // one that was refused is fresh, never started
        {
            const std::lock_guard guard(m_mutex);
            PlayingSignalQueue::instance()->post(m_md5, false);
            close_audio();
        }
        qWarning("%s", audio_error_text(AudioError::OutputStuck));
        tell_stream_failed();
        return false;
    }
    m_failure_told.store(false); // the output answers: a later failure is news
#ifdef Q_OS_WIN
    // A stream that has just started may still lose what it is first handed to play; the first
    // effect begins once it has run a few buffers of silence.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (m_callbacks.load() < callbacks_before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    Q_UNUSED(callbacks_before)
#endif
    return true;
}

bool QDirectSoundDevice::prepare_output_params()
{
    const std::lock_guard stream_guard(m_stream_mutex);
    m_output_params.device = m_device_index;
    const PaDeviceInfo *info
        = m_device_index == paNoDevice ? nullptr : Pa_GetDeviceInfo(m_device_index);
    if (!info)
        return false;

    m_rate.store(static_cast<float>(info->defaultSampleRate));
    const ko::platform::AudioStreamSettings settings
        = ko::platform::audioStreamSettings(static_cast<double>(m_rate.load()),
            info->defaultLowOutputLatency, info->defaultHighOutputLatency);
    m_latency = settings.latency;
    m_frames_per_buffer = settings.framesPerBuffer;
    m_output_params = { m_device_index, 2, paFloat32, m_latency, nullptr };
    if (Pa_IsFormatSupported(nullptr, &m_output_params, static_cast<double>(m_rate.load()))
        != paFormatIsSupported) {
        m_output.close();
        return false;
    }
    return true;
}

PaStream *QDirectSoundDevice::stream() const
{
    const std::lock_guard stream_guard(m_stream_mutex);
    return m_output.handle();
}

void QDirectSoundDevice::stop_before_install_locked()
{
#ifndef Q_OS_WIN
    // A callback of a stream still running (the effect replaced, or silence before the idle stop)
    // would take the new effect's first buffers, and the restart drops what it handed over: the
    // effect would be heard from a buffer or more into it. Stopped first, the restarted stream's
    // callback is the first to see the effect. Not under the device mutex: stopping waits for a
    // running callback.
    m_output.stop_for_restart();
#endif
}

void QDirectSoundDevice::restart_with_effect()
{
#ifndef Q_OS_WIN
    // What the stream has handed to the sound server already (silence, or the effect replaced)
    // is dropped, and the stream starts again with its buffer filled from the callback: the new
    // effect is the first thing the server gets, instead of queueing behind a buffer of silence.
    // After a stop or a pause (a resume) there is no stream: a new one is opened, on the sound
    // server of this moment.
    {
        const OutputWatch::Call call(m_watch);
        const std::lock_guard stream_guard(m_stream_mutex);
        if (m_handover.state() != Playing)
            return; // stopped or paused again meanwhile
        // An effect played without a stream (opened directly, pulled by hand) has none to
        // replace; one that played through a stream keeps it, stopped, until here.
        if (!m_output.is_open())
            return;
        m_output.stop_for_restart();
        if (!ensure_stream()) {
            const std::lock_guard guard(m_mutex);
            if (m_handover.state() == Playing) {
                // Nothing will be heard: the effect is over, and told.
                PlayingSignalQueue::instance()->post(m_md5, false);
                close_audio();
                qWarning("%s", audio_error_text(AudioError::StreamUnavailable));
                tell_stream_failed();
            }
            return;
        }
        // A stream that has just started may lose its first frame or so at the server: the
        // effect comes after a few milliseconds of silence.
        m_lead_in.store(static_cast<unsigned long>(m_rate.load() * kLeadInSeconds));
        m_new_segment.store(true);
        m_callbacks_still_since.reset();
    }
    const std::lock_guard stream_guard(m_stream_mutex);
    start_stream(); // a start that fails ends the effect, and is told
#endif
}

void QDirectSoundDevice::tell_stream_failed()
{
    if (!m_failure_told.exchange(true))
        emit stream_failed();
}

void QDirectSoundDevice::end_failed_stream()
{
    {
        const std::lock_guard guard(m_mutex);
        PlayingSignalQueue::instance()->post(m_md5, false);
        close_audio();
    }
    // Told before the close, which waits for the stream's thread: a frozen server holds it.
    qWarning("%s", audio_error_text(AudioError::StreamFailed));
    tell_stream_failed();
    const OutputWatch::Call call(m_watch);
    const std::lock_guard stream_guard(m_stream_mutex);
    m_output.close();
}

bool QDirectSoundDevice::stream_has_failed_locked()
{
    if (!m_output.started() || m_handover.state() != Playing) {
        m_callbacks_still_since.reset();
        return false;
    }
    const quint64 callbacks = m_callbacks.load();
    const bool active = m_output.active();
    if (callbacks != m_watched_callbacks && active) {
        m_watched_callbacks = callbacks;
        m_callbacks_still_since.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_callbacks_still_since)
        m_callbacks_still_since = now;
    return now - *m_callbacks_still_since >= (active ? kStreamHeldLimit : kStreamStillLimit);
}

void QDirectSoundDevice::close_idle_stream()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_idle_since)
        m_idle_since = now;
    if (now - *m_idle_since < kIdleStop)
        return;
    m_end_watch->stop();
    m_idle_since.reset();
    const OutputWatch::Call call(m_watch);
    const std::lock_guard stream_guard(m_stream_mutex);
    const int state = m_handover.state();
    if (state != Playing && state != Paused)
        m_output.close();
}

void QDirectSoundDevice::close_stream()
{
    set_state(Stopped);
    // Closing waits for the stream's thread, which a frozen sound server holds: never here.
    QMetaObject::invokeMethod(this, "release_stream", Qt::QueuedConnection);
}

void QDirectSoundDevice::release_stream()
{
    const OutputWatch::Call call(m_watch);
    const std::lock_guard stream_guard(m_stream_mutex);
    m_output.close();
}

void QDirectSoundDevice::halt_soon()
{
#ifndef Q_OS_WIN
    // What the stream has already handed to the server would play on for up to its latency. By
    // name, so that no data of ours travels in Qt's event.
    QMetaObject::invokeMethod(this, "halt_stream", Qt::QueuedConnection);
#endif
}

void QDirectSoundDevice::halt_stream()
{
    const OutputWatch::Call call(m_watch);
    const std::lock_guard stream_guard(m_stream_mutex);
    const int state = m_handover.state();
    if (!m_output.is_open() || state == Playing)
        return;
    if (!m_output.active()) {
        // Stopped for a restart that a stop overtook: never started again either.
        m_output.restart_dropped();
        return;
    }
    // The sound stops while the abort runs, which a busy machine may stretch by many
    // milliseconds, most of them this thread waiting to be woken after the sound server has
    // answered. The stream's own thread sees the stop answered at once (it hands the stop to the
    // server and tells the finished callback right after): the sound was last heard then.
    const double stream_before = Pa_GetStreamTime(m_output.handle());
    m_stopped_at_ns.store(0);
    const auto before = std::chrono::steady_clock::now();
    // Never started again: the sound server may be restarted before the next play or the
    // resume, which then opens a stream of its own instead of starting this one on a dead
    // connection.
    const bool stopped = m_output.halt();
    const auto after = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point stopped_at { std::chrono::nanoseconds(
        m_stopped_at_ns.load()) };
    const std::chrono::duration<double> to_stop
        = (stopped_at >= before && stopped_at <= after ? stopped_at : after) - before;
    const double now = stream_before + to_stop.count();
    if (state != Paused || !stopped)
        return;
    // What the stream had handed over but not yet played is gone: the resume goes on from what
    // was heard, by the stream's own clock.
    const std::lock_guard guard(m_mutex);
    DecodedEffect *effect = m_handover.published();
    Heard heard;
    if (!effect || !read_heard(&heard) || heard.serial != effect->serial)
        return;
    const double at = static_cast<double>(heard.first_frame)
        + (now - heard.time) * static_cast<double>(m_rate.load());
    const double latest = static_cast<double>(heard.first_frame + heard.frames);
    const double earliest = static_cast<double>(heard.segment_start);
    effect->resume_at.store(static_cast<quint64>(std::clamp(at, earliest, latest)));
}

void QDirectSoundDevice::stream_finished(void *user)
{
    static_cast<QDirectSoundDevice *>(user)->m_stopped_at_ns.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int QDirectSoundDevice::audio_callback(const void *, void *output, unsigned long frame_count,
    const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags, void *user)
{
    auto *out = static_cast<float *>(output);
    auto *device = static_cast<QDirectSoundDevice *>(user);
    device->m_callbacks.fetch_add(1);
    const float volume = QEffectPlayer::instance()->volume();
    const unsigned long written = time_info
        ? device->fill_realtime(out, frame_count, volume, time_info)
        : device->fill_output(out, frame_count, volume);
    // Silence only where the effect did not reach: its last samples stay in the buffer.
    std::fill(out + written * 2, out + frame_count * 2, 0.0f);
    return paContinue;
}
