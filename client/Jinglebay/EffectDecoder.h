#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class EffectSource;
struct DecodedEffect;

// A device's decoder thread: keeps decoding the playing effect ahead of the callback into the
// effect's ring, as far as the ring has room, so that the callback only copies. One effect at a
// time; a new one, a cancel or the end abandons the old at its next packet. Nobody waits for a
// decode: handing over and cancelling only set a flag and wake the thread.
class EffectDecoder {
public:
    EffectDecoder() = default;
    ~EffectDecoder(); // ends the thread
    EffectDecoder(const EffectDecoder &) = delete;
    EffectDecoder &operator=(const EffectDecoder &) = delete;

    // Decodes the rest of the effect from the source; the effect must be marked decoder_holds,
    // which the thread clears once it is done with it. Abandons the effect decoded before.
    void decode(std::unique_ptr<EffectSource> source, DecodedEffect *effect);
    // Abandons the effect being decoded, if any.
    void cancel();
    // Ends the thread, abandoning what it decodes; waits at most a packet's decode.
    void stop();

    // Frames decoded by this decoder since it started, all effects together: its progress.
    quint64 frames_decoded() const { return m_frames_decoded.load(std::memory_order_acquire); }
    // True while an effect is still being decoded.
    bool busy() const { return m_busy.load(std::memory_order_acquire); }

private:
    void run();
    void drop_locked();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<EffectSource> m_next_source; // under m_mutex
    DecodedEffect *m_next_effect = nullptr; // under m_mutex
    DecodedEffect *m_current = nullptr; // under m_mutex: the effect the thread decodes
    bool m_quit = false; // under m_mutex
    std::atomic<quint64> m_frames_decoded { 0 };
    std::atomic<bool> m_busy { false };
    std::thread m_thread;
};
