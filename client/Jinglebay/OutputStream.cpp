#include "OutputStream.h"

#include "RealtimeWhileAlive.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// What a stream's callbacks reach the device through; cut when the stream is left behind.
struct OutputStream::Link {
    explicit Link(OutputStream *stream_owner)
        : owner(stream_owner)
    { }
    OutputStream *const owner;
    std::atomic<bool> live { true };
};

// The thread that starts streams, one start at a time. Left behind, it keeps the stream it
// was starting and the stream's link: if the start ever comes back, it stops and closes that
// stream and ends, freeing itself.
struct OutputStream::Starter {
    std::mutex mutex;
    std::condition_variable wake;
    PaStream *request = nullptr;
    std::function<void()> before_start;
    bool busy = false;
    bool done = false;
    PaError result = paNoError;
    bool abandoned = false;
    bool quit = false;
    // Once abandoned: what it owns from then on, and the count it leaves when it ends cleanly.
    std::unique_ptr<Link> link;
    std::shared_ptr<std::atomic<int>> left_behind;
    std::thread thread;

    static void run(const std::shared_ptr<Starter> &self)
    {
        // A play after a quiet spell waits on this thread twice (woken to start, then the start
        // itself): at normal priority, beside a busy machine, that cost a key press some 8 ms.
        const RealtimeWhileAlive realtime;
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->quit || self->busy; });
            if (self->quit)
                return;
            PaStream *const stream = self->request;
            const std::function<void()> before = std::move(self->before_start);
            lock.unlock();
            if (before)
                before();
            const PaError result = Pa_StartStream(stream);
            lock.lock();
            self->result = result;
            self->busy = false;
            self->done = true;
            self->wake.notify_all();
            if (self->abandoned) {
                lock.unlock();
                self->end_late(stream, result);
                return;
            }
        }
    }

    // The start came back after the device went on without it.
    void end_late(PaStream *stream, PaError late_result)
    {
        // A start that failed may hold PortAudio's own lock, which a close would end the process
        // on: that stream stays open, and counts as left behind for good.
        if (late_result != paNoError)
            return;
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        link.reset();
        left_behind->fetch_sub(1);
    }
};

OutputStream::OutputStream(
    PaStreamCallback *callback, PaStreamFinishedCallback *finished, void *user)
    : m_callback(callback)
    , m_finished(finished)
    , m_user(user)
    , m_left_behind(std::make_shared<std::atomic<int>>(0))
{ }

OutputStream::~OutputStream()
{
    close();
    end_start_thread();
}

void OutputStream::end_start_thread()
{
    if (!m_starter)
        return;
    {
        const std::lock_guard guard(m_starter->mutex);
        m_starter->quit = true;
        m_starter->wake.notify_all();
    }
    // Idle: the device waits for every start, and leaves behind the thread of one that hangs.
    m_starter->thread.join();
    m_starter.reset();
}

bool OutputStream::open(
    const PaStreamParameters &params, double rate, unsigned long frames, PaStreamFlags flags)
{
    close();
    auto link = std::make_unique<Link>(this);
    PaStream *stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &params, rate, frames, flags, &forward_callback, link.get())
        != paNoError)
        return false;
    Pa_SetStreamFinishedCallback(stream, &forward_finished);
    m_stream = stream;
    m_link = std::move(link);
    m_phase = Phase::Fresh;
    return true;
}

void OutputStream::stop_for_restart()
{
    if (active() && Pa_AbortStream(m_stream) == paNoError)
        m_phase = Phase::Restarting;
}

void OutputStream::restart_dropped()
{
    if (m_stream && m_phase == Phase::Restarting)
        m_phase = Phase::Running; // stopped, as one that stopped on its own: never started again
}

OutputStream::Start OutputStream::start(const std::function<void()> &before_start)
{
    if (!startable())
        return Start::Failed;
    if (!m_starter) {
        if (m_left_behind->load() >= kMostLeftBehind)
            return Start::Refused;
        auto starter = std::make_shared<Starter>();
        starter->thread = std::thread(&Starter::run, starter);
        m_starter = std::move(starter);
    }
    Starter &starter = *m_starter;
    std::unique_lock lock(starter.mutex);
    starter.request = m_stream;
    starter.before_start = before_start;
    starter.done = false;
    starter.busy = true;
    starter.wake.notify_all();
    if (starter.wake.wait_for(lock, kStartLimit, [&] { return starter.done; })) {
        m_phase = Phase::Running;
        return starter.result == paNoError ? Start::Started : Start::Failed;
    }
    // Left behind with its stream and link: nothing here touches either again.
    m_link->live.store(false);
    starter.abandoned = true;
    starter.link = std::move(m_link);
    starter.left_behind = m_left_behind;
    m_left_behind->fetch_add(1);
    starter.thread.detach();
    lock.unlock();
    m_starter.reset();
    m_stream = nullptr;
    return Start::Hung;
}

bool OutputStream::halt()
{
    if (!m_stream)
        return true;
    m_phase = Phase::Running; // stopped, as one that stopped on its own: never started again
    return Pa_AbortStream(m_stream) == paNoError;
}

void OutputStream::close()
{
    if (!m_stream)
        return;
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    m_link.reset();
    m_phase = Phase::Fresh;
}

int OutputStream::forward_callback(const void *input, void *output, unsigned long frames,
    const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags, void *user)
{
    auto *link = static_cast<Link *>(user);
    OutputStream *const owner = link->owner;
    const auto silence = [output, frames] {
        float *out = static_cast<float *>(output);
        std::fill(out, out + frames * 2, 0.0f);
        return paContinue;
    };
    if (!link->live.load(std::memory_order_acquire))
        return silence();
    // A stream left behind whose start came back late may still be in its callback: this one
    // waits its turn with silence.
    if (owner->m_in_callback.exchange(true, std::memory_order_acquire))
        return silence();
    int result = paContinue;
    if (link->live.load(std::memory_order_acquire))
        result = owner->m_callback(input, output, frames, time, flags, owner->m_user);
    else
        silence();
    owner->m_in_callback.store(false, std::memory_order_release);
    return result;
}

void OutputStream::forward_finished(void *user)
{
    auto *link = static_cast<Link *>(user);
    if (link->live.load(std::memory_order_acquire) && link->owner->m_finished)
        link->owner->m_finished(link->owner->m_user);
}
