// The device half of QDirectSoundDevice: its thread, its state, its plays and the callback's
// hand-over; the stream is in QDirectSoundDeviceStream.cpp, the decoding in
// QDirectSoundDeviceDecoder.cpp.
#include "QDirectSoundDevice.h"

#include "EffectSource.h"
#include "PlayingSignalQueue.h"
#include "QEffectPlayer.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// How often the device thread looks for an effect the callback has ended, while one may play.
// Only the playing mark waits for it; the sound does not.
constexpr int kEndWatchMs = 20;
// The most an ended effect waits for the stream's clock to reach its end: a clock that does not
// run (a host API without one) must not leave it marked as playing.
constexpr auto kEndWaitLimit = std::chrono::seconds(1);
// A playing effect whose file has delivered nothing while the stream played out all it had this
// long ends, as a play that failed: a network folder that stopped answering, a FIFO.
constexpr auto kReadStallLimit = std::chrono::seconds(2);
// The most a play waits for its effect's head, which takes milliseconds from a file that answers.
constexpr auto kHeadWaitLimit = std::chrono::milliseconds(2000);
// What the quit waits for a device thread alone (the player waits for all of them together).
constexpr auto kShutDownWait = std::chrono::seconds(1);

} // namespace

QDirectSoundDevice::QDirectSoundDevice(int device_index, const QString &name, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_end_watch(new QTimer(this))
    , m_name(name)
    , m_device_index(device_index)
    , m_output(&QDirectSoundDevice::audio_callback, &QDirectSoundDevice::stream_finished, this)
    , m_watch([this] { give_up_stuck_output(); })
{
    m_end_watch->setInterval(kEndWatchMs);
    connect(m_end_watch, &QTimer::timeout, this, &QDirectSoundDevice::collect_ended);
    m_thread->setObjectName(QStringLiteral("audio device %1").arg(device_index));
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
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
    tell_stream_failed();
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
        const OutputWatch::Call call(m_watch);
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
        const OutputWatch::Call call(m_watch);
        const std::lock_guard stream_guard(m_stream_mutex);
        if (error == AudioError::None)
            stop_before_install_locked();
        const std::lock_guard guard(m_mutex);
        if (m_request.load() != request) {
            // A stop, a switch or a newer play came during the decode: that one stands.
            m_output.restart_dropped();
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
        tell_stream_failed();
    else if (error == AudioError::None) {
        effect_handed_over();
        restart_with_effect();
    }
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
        const OutputWatch::Call call(m_watch);
        const std::lock_guard stream_guard(m_stream_mutex);
        failed = stream_has_failed_locked();
        stream_active = m_output.active();
        if (stream_active && !failed)
            stream_time = Pa_GetStreamTime(m_output.handle());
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
    close_idle_stream();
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

void QDirectSoundDevice::finish()
{
    release_stream();
    m_output.end_start_thread(); // idle: this thread waits for every start
    m_end_watch->stop();
    m_thread->quit();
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
    m_watch.quit();
    return !left_behind();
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
