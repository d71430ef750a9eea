#include "EffectDecoder.h"

#include "EffectHandOver.h"
#include "EffectSource.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

// How long a thread sleeps while the ring is full before it looks again; the ring holds some
// 2.5 s ahead, so this only has to be well under that, and it costs wake-ups while effects play.
constexpr auto kFullRingNap = std::chrono::milliseconds(50);
// How much it decodes between looks at its own news: about a tenth of a second at 48 kHz.
constexpr quint64 kChunkFrames = 4800;
// How often a wait for a head asks whether it is still wanted.
constexpr auto kHeadWaitStep = std::chrono::milliseconds(10);
// What the decoder's end waits for its threads, beyond which they are left behind.
constexpr auto kEndWait = std::chrono::seconds(2);
// How long a job whose thread is held back waits for a thread left behind to end. One abandoned
// in a file that answers ends at its next packet, within milliseconds; one stuck in a read does
// not come back soon.
constexpr auto kHeldBackWait = std::chrono::milliseconds(250);

} // namespace

struct EffectDecoder::Job {
    QByteArray path;
    int rate = 0;
    quint64 head_frames = 0;
    size_t ring_frames = 0;
    quint64 keep_behind = 0;
    std::unique_ptr<EffectSource> source; // opened by the caller: set before the thread starts
    std::atomic<bool> abandoned { false };
    // Under the shared mutex.
    bool head_done = false;
    AudioError error = AudioError::None;
    std::unique_ptr<DecodedEffect> head;
    bool ended = false; // the file ended within the head
    DecodedEffect *target = nullptr; // the effect to decode on into, handed over
    bool finished = false; // the thread will not decode on any more
    bool started = false; // its thread was made
};

struct EffectDecoder::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Job> current; // the job decoding ahead for the playing effect
    int live = 0; // threads still running
    std::vector<std::shared_ptr<Job>> running; // their jobs
    std::atomic<int> ahead { 0 }; // jobs given an effect to decode on into, not yet done
    std::atomic<bool> quit { false };
    std::atomic<quint64> frames { 0 };
};

namespace {

void abandon_locked(EffectDecoder::Job *job)
{
    job->abandoned.store(true, std::memory_order_release);
}

} // namespace

EffectDecoder::EffectDecoder()
    : m_shared(std::make_shared<Shared>())
{ }

EffectDecoder::~EffectDecoder()
{
    // An owner that stopped it has waited for its threads as long as it would.
    if (!m_shared->quit.load())
        stop(std::chrono::duration_cast<std::chrono::milliseconds>(kEndWait));
}

std::shared_ptr<EffectDecoder::Job> EffectDecoder::open(
    const QByteArray &path, int rate, quint64 head_frames, size_t ring_frames, quint64 keep_behind)
{
    auto job = std::make_shared<Job>();
    job->path = path;
    job->rate = rate;
    job->head_frames = head_frames;
    job->ring_frames = ring_frames;
    job->keep_behind = keep_behind;
    const std::lock_guard guard(m_shared->mutex);
    if (!held_back_locked(*job))
        start_locked(job);
    return job;
}

AudioError EffectDecoder::take_head(const std::shared_ptr<Job> &job,
    std::chrono::milliseconds limit, const std::function<bool()> &give_up,
    std::unique_ptr<DecodedEffect> *effect, bool *more, bool *gave_up)
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto held_back_until = std::chrono::steady_clock::now() + kHeldBackWait;
    // Threads left behind that end show they were only on their way out (many quick presses on
    // a busy machine): the wait goes on while they do, and gives up once none has for a while.
    std::size_t running = shared.running.size();
    *gave_up = false;
    *more = false;
    while (!job->head_done) {
        const auto now = std::chrono::steady_clock::now();
        if (!job->started) {
            if (!held_back_locked(*job)) {
                start_locked(job);
                continue;
            }
            if (shared.running.size() < running)
                held_back_until = now + kHeldBackWait;
            running = shared.running.size();
            if (now >= held_back_until && !give_up()) {
                // Its file is still stuck, or too many are: as a head that never came.
                abandon_locked(job.get());
                return AudioError::ReadStalled;
            }
        }
        if (give_up() || now >= deadline) {
            *gave_up = now < deadline;
            abandon_locked(job.get());
            shared.wake.notify_all();
            return AudioError::ReadStalled;
        }
        shared.wake.wait_until(lock, std::min(deadline, now + kHeadWaitStep));
    }
    *effect = std::move(job->head);
    *more = job->error == AudioError::None && !job->ended;
    return job->error;
}

void EffectDecoder::go_on(const std::shared_ptr<Job> &job, DecodedEffect *effect)
{
    Shared &shared = *m_shared;
    const std::lock_guard guard(shared.mutex);
    if (job->finished || shared.quit.load()) {
        // The thread is gone already (the end came first): nothing writes into the effect.
        abandon_current_locked();
        effect->decoder_done();
        return;
    }
    hand_on_locked(job, effect);
}

void EffectDecoder::drop(const std::shared_ptr<Job> &job)
{
    const std::lock_guard guard(m_shared->mutex);
    abandon_locked(job.get());
    m_shared->wake.notify_all();
}

AudioError EffectDecoder::decode(std::unique_ptr<EffectSource> source, DecodedEffect *effect)
{
    auto job = std::make_shared<Job>();
    job->source = std::move(source);
    job->head_done = true;
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    if (!shared.wake.wait_for(
            lock, kHeldBackWait, [this, &job] { return !held_back_locked(*job); })) {
        effect->decoder_done();
        return AudioError::ReadStalled;
    }
    hand_on_locked(job, effect);
    if (start_locked(job))
        return AudioError::None;
    // Nothing writes into the effect.
    abandon_current_locked();
    shared.ahead.fetch_sub(1, std::memory_order_release);
    effect->decoder_done();
    return job->error;
}

void EffectDecoder::hand_on_locked(const std::shared_ptr<Job> &job, DecodedEffect *effect)
{
    if (m_shared->current != job)
        abandon_current_locked();
    job->target = effect;
    m_shared->current = job;
    m_shared->ahead.fetch_add(1, std::memory_order_release);
    m_shared->wake.notify_all();
}

void EffectDecoder::abandon_current_locked()
{
    Shared &shared = *m_shared;
    if (shared.current) {
        abandon_locked(shared.current.get());
        if (shared.current->target)
            shared.current->target->cancelled.store(true, std::memory_order_release);
        shared.current.reset();
    }
    shared.wake.notify_all();
}

void EffectDecoder::cancel()
{
    Shared &shared = *m_shared;
    const std::lock_guard guard(shared.mutex);
    abandon_current_locked();
}

bool EffectDecoder::stop(std::chrono::milliseconds limit)
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.quit.store(true);
    abandon_current_locked();
    return shared.wake.wait_for(lock, limit, [&shared] { return shared.live == 0; });
}

quint64 EffectDecoder::frames_decoded() const
{
    return m_shared->frames.load(std::memory_order_acquire);
}

bool EffectDecoder::busy() const
{
    return m_shared->ahead.load(std::memory_order_acquire) > 0;
}

bool EffectDecoder::held_back_locked(const Job &job) const
{
    const Shared &shared = *m_shared;
    if (shared.quit.load())
        return false; // the thread gives up at once
    int held = 0;
    for (const auto &other : shared.running) {
        if (!other->abandoned.load(std::memory_order_acquire))
            continue;
        // A read of the same file would most likely stick as well.
        if (!job.path.isEmpty() && other->path == job.path)
            return true;
        ++held;
    }
    return held >= kMostHeld;
}

bool EffectDecoder::start_locked(const std::shared_ptr<Job> &job)
{
    std::shared_ptr<Shared> shared = m_shared;
    auto body = [shared, job] {
        Shared &s = *shared;
        Job &j = *job;
        const auto gone
            = [&s, &j] { return j.abandoned.load(std::memory_order_acquire) || s.quit.load(); };
        std::unique_ptr<EffectSource> source = std::move(j.source);
        std::unique_lock lock(s.mutex, std::defer_lock);
        if (!source) {
            source = std::make_unique<EffectSource>();
            const AudioError error = source->open(j.path, j.rate, gone);
            std::unique_ptr<DecodedEffect> head;
            bool ended = false;
            if (error == AudioError::None) {
                head = std::make_unique<DecodedEffect>();
                head->streamed = true;
                head->keep_behind = j.keep_behind;
                head->allocate(j.ring_frames);
                ended = source->decode_into(head.get(), j.head_frames);
            }
            lock.lock();
            j.error = error;
            j.head = std::move(head);
            j.ended = ended;
            j.head_done = true;
            s.wake.notify_all();
            if (error == AudioError::None && !ended)
                s.wake.wait(lock, [&] { return j.target || gone(); });
        } else {
            // Opened by the caller: from here on it is abandoned with this job, and asks nothing
            // of whoever opened it, which may be gone while a read holds this thread.
            source->set_cancelled(gone);
            lock.lock();
        }
        DecodedEffect *const effect = j.target;
        j.finished = true;
        lock.unlock();

        if (effect) {
            for (;;) {
                const quint64 before = effect->decoded.load(std::memory_order_relaxed);
                const bool ended = source->decode_into(effect, before + kChunkFrames);
                s.frames.fetch_add(effect->decoded.load(std::memory_order_relaxed) - before,
                    std::memory_order_release);
                if (ended || effect->cancelled.load(std::memory_order_acquire) || gone())
                    break;
                if (effect->decoded.load(std::memory_order_relaxed) == before) {
                    // The ring is full: wait for the callback to play some, or for news.
                    lock.lock();
                    const bool news = s.wake.wait_for(lock, kFullRingNap, gone);
                    lock.unlock();
                    if (news)
                        break;
                }
            }
        }
        source.reset(); // the file is closed here, not in whoever asked for the next one
        lock.lock();
        if (effect) {
            s.ahead.fetch_sub(1, std::memory_order_release);
            // The hand-over may have gone meanwhile (its device destroyed): then it is ours.
            if (effect->decoder_done())
                delete effect;
        }
        s.running.erase(std::find(s.running.begin(), s.running.end(), job));
        --s.live;
        s.wake.notify_all();
    };
    // Made under the mutex and counted once it exists: the thread takes the mutex before it
    // counts itself out.
    try {
        // Detached: a thread stuck in a read is never joined; it holds what it uses itself.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &) {
        job->error = AudioError::DecoderThread;
        job->head_done = true;
        shared->wake.notify_all();
        return false;
    }
    job->started = true;
    ++shared->live;
    shared->running.push_back(job);
    return true;
}
