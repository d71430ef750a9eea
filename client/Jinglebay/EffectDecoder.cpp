#include "EffectDecoder.h"

#include "EffectHandOver.h"
#include "EffectSource.h"

#include <chrono>

namespace {

// How long the thread sleeps while the ring is full before it looks again; the ring holds some
// 2.5 s ahead, so this only has to be well under that, and it costs wake-ups while effects play.
constexpr auto kFullRingNap = std::chrono::milliseconds(50);
// How much it decodes between looks at its own queue: about a tenth of a second at 48 kHz.
constexpr quint64 kChunkFrames = 4800;

} // namespace

EffectDecoder::~EffectDecoder()
{
    stop();
}

void EffectDecoder::decode(std::unique_ptr<EffectSource> source, DecodedEffect *effect)
{
    const std::lock_guard guard(m_mutex);
    drop_locked();
    m_next_source = std::move(source);
    m_next_effect = effect;
    m_busy.store(true, std::memory_order_release);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_all();
}

void EffectDecoder::cancel()
{
    const std::lock_guard guard(m_mutex);
    drop_locked();
    m_wake.notify_all();
}

void EffectDecoder::drop_locked()
{
    if (m_current)
        m_current->cancelled.store(true, std::memory_order_release);
    if (m_next_effect) {
        m_next_effect->decoder_holds.store(false, std::memory_order_release);
        m_next_effect = nullptr;
        m_next_source.reset(); // not decoded yet: nothing of it runs
    }
}

void EffectDecoder::stop()
{
    {
        const std::lock_guard guard(m_mutex);
        drop_locked();
        m_quit = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    m_quit = false;
}

void EffectDecoder::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_next_effect; });
        if (m_quit)
            return;
        std::unique_ptr<EffectSource> source = std::move(m_next_source);
        DecodedEffect *effect = m_current = m_next_effect;
        m_next_effect = nullptr;
        lock.unlock();

        for (;;) {
            const quint64 before = effect->decoded.load(std::memory_order_relaxed);
            const bool ended = source->decode_into(effect, before + kChunkFrames);
            m_frames_decoded.fetch_add(
                effect->decoded.load(std::memory_order_relaxed) - before, std::memory_order_release);
            if (ended || effect->cancelled.load(std::memory_order_acquire))
                break;
            if (effect->decoded.load(std::memory_order_relaxed) == before) {
                // The ring is full: wait for the callback to play some, or for news.
                lock.lock();
                const bool news = m_wake.wait_for(
                    lock, kFullRingNap, [this] { return m_quit || m_next_effect; });
                lock.unlock();
                if (news)
                    break;
            }
            lock.lock();
            const bool news = m_quit || m_next_effect;
            lock.unlock();
            if (news)
                break;
        }
        source.reset(); // the file is closed here, not in whoever asked for the next one
        lock.lock();
        m_current = nullptr;
        effect->decoder_holds.store(false, std::memory_order_release);
        if (!m_next_effect)
            m_busy.store(false, std::memory_order_release);
    }
}
