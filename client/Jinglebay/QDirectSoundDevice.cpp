// The device half of QDirectSoundDevice: its thread, its state and its PortAudio stream.
#include "QDirectSoundDevice.h"

#include "AudioHostApi.h"
#include "EffectSource.h"
#include "PlayingSignalQueue.h"
#include "QEffectPlayer.h"

#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <pa_linux_alsa.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// How often the device thread looks for an effect the callback has ended, while one may play.
// Only the playing mark waits for it; the sound does not.
constexpr int kEndWatchMs = 20;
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
// The most an ended effect waits for the stream's clock to reach its end: a clock that does not
// run (a host API without one) must not leave it marked as playing.
constexpr auto kEndWaitLimit = std::chrono::seconds(1);
// A call to the output (open, start, stop, close) that has not come back this long will not soon:
// the sound server is frozen or the output went away. The effect ends and the user is told.
constexpr auto kStuckCallLimit = std::chrono::milliseconds(1500);
// A playing effect whose file has delivered nothing while the stream played out all it had this
// long ends, as a play that failed: a network folder that stopped answering, a FIFO.
constexpr auto kReadStallLimit = std::chrono::seconds(2);
// The most a play waits for its effect's head, which takes milliseconds from a file that answers.
constexpr auto kHeadWaitLimit = std::chrono::milliseconds(2000);
// What the quit waits for a device thread alone (the player waits for all of them together).
constexpr auto kShutDownWait = std::chrono::seconds(1);

#ifdef Q_OS_WIN
constexpr PaStreamFlags kStreamFlags = paClipOff;
#else
// A stream (re)started for an effect fills its first buffer from the callback, with the effect.
constexpr PaStreamFlags kStreamFlags = paClipOff | paPrimeOutputBuffersUsingStreamCallback;
#endif

// Gives the calling thread the lowest real-time priority while it lives, when it has the right
// to (root, CAP_SYS_NICE, RLIMIT_RTPRIO); otherwise nothing changes.
class RealtimeWhileAlive {
public:
    RealtimeWhileAlive()
    {
#ifdef Q_OS_LINUX
        sched_param param {};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        m_raised = pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0
            && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#endif
    }
    ~RealtimeWhileAlive()
    {
#ifdef Q_OS_LINUX
        if (m_raised)
            pthread_setschedparam(pthread_self(), m_policy, &m_param);
#endif
    }
    RealtimeWhileAlive(const RealtimeWhileAlive &) = delete;
    RealtimeWhileAlive &operator=(const RealtimeWhileAlive &) = delete;

private:
#ifdef Q_OS_LINUX
    bool m_raised = false;
    int m_policy = SCHED_OTHER;
    sched_param m_param {};
#endif
};

} // namespace

QDirectSoundDevice::QDirectSoundDevice(int device_index, const QString &name, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_end_watch(new QTimer(this))
    , m_name(name)
    , m_device_index(device_index)
{
    m_end_watch->setInterval(kEndWatchMs);
    connect(m_end_watch, &QTimer::timeout, this, &QDirectSoundDevice::collect_ended);
    m_thread->setObjectName(QStringLiteral("audio device %1").arg(device_index));
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
    m_watch = std::thread([this] { watch_calls(); });
}

QDirectSoundDevice::~QDirectSoundDevice()
{
    shut_down();
    const std::lock_guard guard(m_mutex);
    close_audio();
    // A thread held in a driver is left running: deleting its QThread would abort the process.
    if (!m_left_behind)
        delete m_thread;
}

void QDirectSoundDevice::release(QDirectSoundDevice *device)
{
    if (!device)
        return;
    device->shut_down();
    if (!device->left_behind()) {
        delete device;
        return;
    }
    // Kept where it stays reachable (a leak checker sees no leak): never freed.
    static std::mutex kept_mutex;
    static auto *const kept = new std::vector<QDirectSoundDevice *>;
    const std::lock_guard guard(kept_mutex);
    kept->push_back(device);
}

QDirectSoundDevice::BlockingCall::BlockingCall(QDirectSoundDevice *device)
    : m_device(device)
{
    if (m_device->m_call_depth++ > 0)
        return;
    const std::lock_guard guard(m_device->m_watch_mutex);
    m_device->m_call_since = std::chrono::steady_clock::now();
    ++m_device->m_call_serial;
    m_device->m_watch_wake.notify_all();
}

QDirectSoundDevice::BlockingCall::~BlockingCall()
{
    if (--m_device->m_call_depth > 0)
        return;
    const std::lock_guard guard(m_device->m_watch_mutex);
    m_device->m_call_since.reset();
    m_device->m_stuck.store(false); // the output answered again
    m_device->m_watch_wake.notify_all();
}

void QDirectSoundDevice::watch_calls()
{
    std::unique_lock lock(m_watch_mutex);
    while (!m_watch_quit) {
        if (!m_call_since) {
            m_watch_wake.wait(lock);
            continue;
        }
        const quint64 serial = m_call_serial;
        const auto answered
            = [this, serial] { return m_watch_quit || !m_call_since || m_call_serial != serial; };
        if (m_watch_wake.wait_until(lock, *m_call_since + kStuckCallLimit, answered))
            continue;
        m_stuck.store(true);
        lock.unlock();
        give_up_stuck_output();
        lock.lock();
        m_watch_wake.wait(lock, answered);
    }
}

void QDirectSoundDevice::give_up_stuck_output()
{
    {
        // The device thread holds no device mutex while it calls the output.
        const std::lock_guard guard(m_mutex);
        // Plays queued behind the stuck call would sound whenever it comes back: dropped.
        m_stops.fetch_add(1);
        m_request.fetch_add(1);
        PlayingSignalQueue::instance()->post(m_md5, false);
        for (const QString &md5 : qAsConst(m_plays_queued))
            PlayingSignalQueue::instance()->post(md5, false);
        m_plays_queued.clear();
        close_audio();
    }
    qWarning("%s", audio_error_text(AudioError::OutputStuck));
    emit stream_failed();
}

QString QDirectSoundDevice::current_md5() const
{
    const std::lock_guard guard(m_mutex);
    return m_md5;
}

void QDirectSoundDevice::note_play_sent(const QString &md5)
{
    const std::lock_guard guard(m_mutex);
    m_plays_queued.append(md5);
    m_plays_sent.fetch_add(1);
}

void QDirectSoundDevice::play(const QString &audio_md5, const QString &audio_file)
{
    play(audio_md5, audio_file, m_generation.load());
}

void QDirectSoundDevice::play(
    const QString &audio_md5, const QString &audio_file, quint64 generation)
{
    play(audio_md5, audio_file, generation, m_stops.load());
}

void QDirectSoundDevice::play(
    const QString &audio_md5, const QString &audio_file, quint64 generation, quint64 stops)
{
    ++m_plays_taken;
    {
        const std::lock_guard guard(m_mutex);
        m_plays_queued.removeOne(audio_md5);
    }
    if (generation == 0 || generation != m_generation.load())
        return; // queued before the player switched devices
    if (stops != m_stops.load()) {
        // Pressed before a stop that came while it waited in the queue: the stop stands.
        PlayingSignalQueue::instance()->post(audio_md5, false);
        return;
    }
    const quint64 request = m_request.fetch_add(1) + 1;
    bool streaming = false;
    {
        const BlockingCall call(this);
        const std::lock_guard stream_guard(m_stream_mutex);
        streaming = ensure_stream();
    }
    // Opened and decoded by a thread of its own, under no lock: a stop or a switch meanwhile
    // needs none to win, and a file that does not deliver holds up only this play.
    std::unique_ptr<DecodedEffect> effect;
    std::shared_ptr<EffectDecoder::Job> job;
    bool more = false;
    AudioError error = AudioError::StreamUnavailable;
    if (streaming) {
        job = open_in_thread(audio_file.toUtf8());
        bool gave_up = false;
        const quint64 taken = m_plays_taken;
        error = m_decoder.take_head(
            job, kHeadWaitLimit,
            [this, request, taken] {
                return m_request.load() != request || m_plays_sent.load() > taken;
            },
            &effect, &more, &gave_up);
        if (gave_up) {
            // A stop, a switch or a newer play came during the decode: that one stands.
            PlayingSignalQueue::instance()->post(audio_md5, false);
            return;
        }
    }
    {
        const BlockingCall call(this);
        const std::lock_guard stream_guard(m_stream_mutex);
        if (error == AudioError::None)
            stop_before_install_locked();
        const std::lock_guard guard(m_mutex);
        if (m_request.load() != request) {
            // A stop, a switch or a newer play came during the decode: that one stands.
            if (job)
                m_decoder.drop(job);
            PlayingSignalQueue::instance()->post(audio_md5, false);
            return;
        }
        PlayingSignalQueue::instance()->post(m_md5, false);
        if (error != AudioError::None) {
            // Nothing would be heard: the effect is over before it started.
            close_audio();
            qWarning("%s: %s", audio_error_text(error), qUtf8Printable(audio_file));
            PlayingSignalQueue::instance()->post(audio_md5, false);
        } else {
            DecodedEffect *const published = install_locked(std::move(effect), audio_md5, more);
            if (more)
                m_decoder.go_on(job, published);
            PlayingSignalQueue::instance()->post(audio_md5, true);
            // Even an effect that ends before the watch first looks counts as a play: the
            // stream's idle time starts again.
            QMetaObject::invokeMethod(this, "watch_play");
        }
    }
    if (error == AudioError::StreamUnavailable)
        emit stream_failed();
    else if (error == AudioError::None) {
        effect_handed_over();
        restart_with_effect();
    }
}

void QDirectSoundDevice::stop_before_install_locked()
{
#ifndef Q_OS_WIN
    // A callback of a stream still running (the effect replaced, or silence before the idle stop)
    // would take the new effect's first buffers, and the restart drops what it handed over: the
    // effect would be heard from a buffer or more into it. Stopped first, the restarted stream's
    // callback is the first to see the effect. Not under the device mutex: stopping waits for a
    // running callback.
    if (m_stream && Pa_IsStreamActive(m_stream) == 1 && Pa_AbortStream(m_stream) == paNoError)
        m_idle_stopped = true;
#endif
}

void QDirectSoundDevice::restart_with_effect()
{
#ifndef Q_OS_WIN
    // What the stream has handed to the sound server already (silence, or the effect replaced)
    // is dropped, and the stream starts again with its buffer filled from the callback: the new
    // effect is the first thing the server gets, instead of queueing behind a buffer of silence.
    const BlockingCall call(this);
    const std::lock_guard stream_guard(m_stream_mutex);
    if (!m_stream)
        return;
    if (Pa_IsStreamActive(m_stream) == 1)
        Pa_AbortStream(m_stream);
    // A stream that has just started may lose its first frame or so at the server: the effect
    // comes after a few milliseconds of silence.
    m_lead_in.store(static_cast<unsigned long>(m_rate.load() * kLeadInSeconds));
    m_new_segment.store(true);
    m_idle_stopped = false;
    m_callbacks_still_since.reset();
    if (Pa_StartStream(m_stream) == paNoError)
        return;
    // Nothing will be heard: the effect is over, and the next play opens a new stream.
    end_failed_stream();
#endif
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
    emit stream_failed();
    const BlockingCall call(this);
    const std::lock_guard stream_guard(m_stream_mutex);
    close_stream_handle();
}

bool QDirectSoundDevice::stream_has_failed_locked()
{
    if (!m_stream || m_idle_stopped || m_handover.state() != Playing) {
        m_callbacks_still_since.reset();
        return false;
    }
    const quint64 callbacks = m_callbacks.load();
    const bool active = Pa_IsStreamActive(m_stream) == 1;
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

bool QDirectSoundDevice::end_heard(bool stream_active, double stream_time)
{
    if (!stream_active)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (m_end_seen_serial != m_md5_serial) {
        m_end_seen_serial = m_md5_serial;
        m_end_seen_at = now;
    } else if (now - m_end_seen_at >= kEndWaitLimit) {
        return true;
    }
    if (m_end_serial.load() != m_md5_serial)
        return false; // the callback is about to say when
    return stream_time >= m_end_time.load();
}

bool QDirectSoundDevice::read_stalled_locked()
{
    const DecodedEffect *effect = m_handover.published();
    if (!effect || !effect->streamed || m_md5_serial == 0 || m_handover.state() != Playing
        || effect->complete.load()) {
        m_stall_since.reset();
        return false;
    }
    // Starved: the stream has played all that was decoded, and no more came.
    const quint64 decoded = effect->decoded.load();
    if (effect->played.load() < decoded || decoded != m_stall_decoded) {
        m_stall_decoded = decoded;
        m_stall_since.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_stall_since)
        m_stall_since = now;
    return now - *m_stall_since >= kReadStallLimit;
}

void QDirectSoundDevice::collect_ended()
{
    bool failed = false;
    bool stream_active = false;
    double stream_time = 0.0;
    {
        const BlockingCall call(this);
        const std::lock_guard stream_guard(m_stream_mutex);
        failed = stream_has_failed_locked();
        stream_active = m_stream && Pa_IsStreamActive(m_stream) == 1;
        if (stream_active && !failed)
            stream_time = Pa_GetStreamTime(m_stream);
    }
    if (failed) {
        end_failed_stream();
        return;
    }
    {
        // No call to the output under the device mutex, which the GUI thread takes.
        const std::lock_guard guard(m_mutex);
        // The effect is over once the stream's output has played its last frame, not when the
        // callback handed it over.
        if (m_md5_serial == 0 || m_handover.last_ended() != m_md5_serial
            || end_heard(stream_active, stream_time))
            report_end_locked();
        if (read_stalled_locked()) {
            qWarning("%s", audio_error_text(AudioError::ReadStalled));
            PlayingSignalQueue::instance()->post(m_md5, false);
            close_audio();
        }
        m_handover.free_retired();
        const int state = m_handover.state();
        if (state == Playing || state == Paused) {
            m_idle_since.reset();
            return;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_idle_since)
        m_idle_since = now;
    if (now - *m_idle_since < kIdleStop)
        return;
    m_end_watch->stop();
    m_idle_since.reset();
    const BlockingCall call(this);
    const std::lock_guard stream_guard(m_stream_mutex);
    const int state = m_handover.state();
    if (state != Playing && state != Paused)
        close_stream_handle();
}

void QDirectSoundDevice::watch_play()
{
    m_idle_since.reset();
    m_end_watch->start();
}

void QDirectSoundDevice::report_end_locked()
{
    if (m_md5_serial == 0 || m_handover.last_ended() != m_md5_serial)
        return;
    PlayingSignalQueue::instance()->post(m_md5, false);
    m_md5.clear();
    m_md5_serial = 0;
}

bool QDirectSoundDevice::ensure_stream()
{
    const std::lock_guard stream_guard(m_stream_mutex);
    if (m_stream && Pa_IsStreamActive(m_stream) == 1)
        return true;
    if (m_stream && m_idle_stopped) {
#ifndef Q_OS_WIN
        return true; // the play starts it with its effect
#else
        m_idle_stopped = false;
        if (start_and_settle(m_stream))
            return true;
#endif
    }
    // A stream that stopped on its own still holds the device.
    close_stream_handle();
    // The device's parameters come from PortAudio's list, made once per run: checked once, since
    // the check opens the device too, which behind a sound server costs a play after a quiet
    // spell (whose stream was closed) a connection of its own.
    if (!m_output_checked && !prepare_output_params())
        return false;
    m_output_checked = true;

    PaStream *stream = nullptr;
    PaError opened = paNoError;
    {
        // Behind ALSA's PulseAudio plugin, the plugin's own thread carries the sound to the
        // server; it is made while the stream opens and takes this thread's scheduling.
        const RealtimeWhileAlive realtime;
        opened = Pa_OpenStream(&stream, nullptr, &m_output_params, m_rate.load(),
            m_frames_per_buffer, kStreamFlags, &QDirectSoundDevice::audio_callback, this);
    }
    if (opened != paNoError)
        return false;
    Pa_SetStreamFinishedCallback(stream, &QDirectSoundDevice::stream_finished);
#ifdef Q_OS_LINUX
    // Small buffers need a callback that runs on time beside a busy machine. Without the right
    // to real-time scheduling PortAudio keeps the thread's normal priority and plays on.
    PaAlsa_EnableRealtimeScheduling(stream, 1);
#endif
#ifndef Q_OS_WIN
    // The play that opened it starts it, with its effect.
    m_stream = stream;
    m_idle_stopped = true;
    return true;
#else
    if (!start_and_settle(stream)) {
        Pa_CloseStream(stream);
        return false;
    }
    m_stream = stream;
    return true;
#endif
}

bool QDirectSoundDevice::start_and_settle(PaStream *stream)
{
    const quint64 callbacks_before = m_callbacks.load();
    if (Pa_StartStream(stream) != paNoError)
        return false;
    // A stream that has just started may still lose what it is first handed to play; the first
    // effect begins once it has run a few buffers of silence.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (m_callbacks.load() < callbacks_before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        close_stream_handle();
        return false;
    }
    return true;
}

PaStream *QDirectSoundDevice::stream() const
{
    const std::lock_guard stream_guard(m_stream_mutex);
    return m_stream;
}

void QDirectSoundDevice::close_stream()
{
    set_state(Stopped);
    // Closing waits for the stream's thread, which a frozen sound server holds: never here.
    QMetaObject::invokeMethod(this, "release_stream", Qt::QueuedConnection);
}

void QDirectSoundDevice::release_stream()
{
    const BlockingCall call(this);
    const std::lock_guard stream_guard(m_stream_mutex);
    close_stream_handle();
}

void QDirectSoundDevice::finish()
{
    release_stream();
    m_end_watch->stop();
    m_thread->quit();
}

void QDirectSoundDevice::close_stream_handle()
{
    if (!m_stream)
        return;
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    m_idle_stopped = false;
}

void QDirectSoundDevice::set_state(int state)
{
    const std::lock_guard guard(m_mutex);
    if (state == Stopped) {
        // A play still decoding its head gives up, and one still queued is dropped.
        m_stops.fetch_add(1);
        m_request.fetch_add(1);
        m_handover.set_state(Stopped);
        PlayingSignalQueue::instance()->post(m_md5, false);
        close_audio(); // a stop always ends closed
        halt_soon();
        return;
    }
    m_handover.set_state(state);
    if (state == Closed || state == 0) {
        m_md5.clear();
        m_md5_serial = 0;
    }
}

bool QDirectSoundDevice::pause_or_resume()
{
    const std::lock_guard guard(m_mutex);
    if (m_md5.isEmpty() || !m_handover.toggle_pause())
        return false;
#ifndef Q_OS_WIN
    // By name, like halt_soon: Qt's event then carries no object made here for the device
    // thread to free (a hand-over ThreadSanitizer cannot follow through Qt's own locks).
    if (m_handover.state() == Playing)
        QMetaObject::invokeMethod(this, "restart_with_effect", Qt::QueuedConnection);
    else
        halt_soon();
#endif
    return true;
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
    const BlockingCall call(this);
    const std::lock_guard stream_guard(m_stream_mutex);
    const int state = m_handover.state();
    if (!m_stream || state == Playing || Pa_IsStreamActive(m_stream) != 1)
        return;
    // The sound stops while the abort runs, which a busy machine may stretch by many
    // milliseconds, most of them this thread waiting to be woken after the sound server has
    // answered. The stream's own thread sees the stop answered at once (it hands the stop to the
    // server and tells the finished callback right after): the sound was last heard then.
    const double stream_before = Pa_GetStreamTime(m_stream);
    m_stopped_at_ns.store(0);
    const auto before = std::chrono::steady_clock::now();
    if (Pa_AbortStream(m_stream) == paNoError)
        m_idle_stopped = true;
    const auto after = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point stopped { std::chrono::nanoseconds(
        m_stopped_at_ns.load()) };
    const std::chrono::duration<double> to_stop
        = (stopped >= before && stopped <= after ? stopped : after) - before;
    const double now = stream_before + to_stop.count();
    if (state != Paused)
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

void QDirectSoundDevice::shut_down()
{
    begin_shut_down();
    finish_shut_down(std::chrono::steady_clock::now() + kShutDownWait);
}

void QDirectSoundDevice::begin_shut_down()
{
    if (m_shutting_down)
        return;
    m_shutting_down = true;
    m_generation.store(0);
    m_stops.fetch_add(1);
    m_request.fetch_add(1); // a head wait in the device thread gives up
    {
        // The process is ending: nobody is told.
        const std::lock_guard guard(m_mutex);
        close_audio();
    }
    // Behind whatever the device thread still has to do; the stream closes there.
    QMetaObject::invokeMethod(this, "finish", Qt::QueuedConnection);
}

bool QDirectSoundDevice::finish_shut_down(std::chrono::steady_clock::time_point deadline)
{
    const auto left = [deadline] {
        return std::max<qint64>(0,
            std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                .count());
    };
    // A thread held in a driver or a read is left behind: the process is ending.
    m_left_behind = m_thread->isRunning() && !m_thread->wait(static_cast<unsigned long>(left()));
    m_decoder.stop(std::chrono::milliseconds(left()));
    if (m_watch.joinable()) {
        {
            const std::lock_guard guard(m_watch_mutex);
            m_watch_quit = true;
            m_watch_wake.notify_all();
        }
        m_watch.join(); // it waits on nothing outside the process
    }
    return !m_left_behind;
}

unsigned long QDirectSoundDevice::fill_realtime(
    float *out, unsigned long frames, float volume, const PaStreamCallbackTimeInfo *time)
{
    const unsigned long lead_in = std::min(m_lead_in.load(std::memory_order_relaxed), frames);
    if (lead_in > 0) {
        std::fill(out, out + lead_in * 2, 0.0f);
        m_lead_in.fetch_sub(lead_in, std::memory_order_relaxed);
    }
    const double rate = static_cast<double>(m_rate.load(std::memory_order_relaxed));
    unsigned long written = lead_in;
    Heard heard;
    TakenFrames taken;
    // A ring hands out what lies before its wrap at a time.
    while (written < frames) {
        taken = {};
        unsigned long count = 0;
        const float *samples = m_handover.take(frames - written, &count, &taken);
        if (samples) {
            if (heard.serial == 0) {
                heard.serial = taken.serial;
                heard.first_frame = taken.first_frame;
                heard.time
                    = time ? time->outputBufferDacTime + static_cast<double>(written) / rate : 0;
            }
            heard.frames += count;
            scale_into(out + written * 2, samples, count, volume);
            written += count;
        }
        if (taken.ended) {
            if (time)
                m_end_time.store(time->outputBufferDacTime + static_cast<double>(written) / rate);
            m_end_serial.store(taken.serial);
            break;
        }
        if (!samples)
            break;
    }
    if (!time)
        return written;
    if (written < frames && taken.starved)
        m_dropouts.fetch_add(1, std::memory_order_relaxed);
    if (heard.serial != 0) {
        heard.segment_start = m_new_segment.exchange(false)
            ? heard.first_frame
            : m_heard_segment.load(std::memory_order_relaxed);
        publish_heard(heard);
    }
    return written;
}

void QDirectSoundDevice::publish_heard(const Heard &heard)
{
    // A sequence lock: odd while the fields change, so a reader retries instead of mixing.
    m_heard_sequence.fetch_add(1);
    m_heard_serial.store(heard.serial);
    m_heard_first.store(heard.first_frame);
    m_heard_frames.store(heard.frames);
    m_heard_segment.store(heard.segment_start);
    m_heard_time.store(heard.time);
    m_heard_sequence.fetch_add(1);
}

bool QDirectSoundDevice::read_heard(Heard *heard) const
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const quint64 before = m_heard_sequence.load();
        if (before % 2 != 0)
            continue;
        heard->serial = m_heard_serial.load();
        heard->first_frame = m_heard_first.load();
        heard->frames = m_heard_frames.load();
        heard->segment_start = m_heard_segment.load();
        heard->time = m_heard_time.load();
        if (m_heard_sequence.load() == before)
            return true;
    }
    return false;
}

unsigned long QDirectSoundDevice::fill_output(float *out, unsigned long frames, float volume)
{
    unsigned long written = fill_realtime(out, frames, volume, nullptr);
    // Off the stream a caller may pull faster than the decoder decodes: it waits, a while.
    constexpr int max_waits = 20000;
    for (int wait = 0; written < frames && m_handover.state() == Playing && wait < max_waits;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        written += fill_realtime(out + written * 2, frames - written, volume, nullptr);
    }
    if (m_handover.state() == Closed) {
        const std::lock_guard guard(m_mutex);
        report_end_locked();
    }
    return written;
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
