#pragma once

#include "AudioError.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class EffectSource;
struct DecodedEffect;

// A device's decoders: each effect gets a thread of its own, which opens the file, decodes its
// head and then keeps decoding ahead of the callback into the effect's ring, as far as the ring
// has room, so that the callback only copies. A read can block for good (a network folder that
// stops answering, a FIFO), and FFmpeg's interrupt callback is not asked during a blocked read:
// so nobody ever waits for a decoder thread without a limit. A new effect, a cancel or the end
// abandons the old one, whose thread ends at its next packet or, stuck, is left behind; a newer
// effect never waits behind it. A thread left behind holds only what it shares with the decoder
// and its effect, which it frees itself when the hand-over has gone first (DecodedEffect).
// Threads left behind are few: a file one of them is still stuck in is not opened again, and
// beyond kMostHeld of them no effect is; such a play, like one whose thread cannot be made, fails.
class EffectDecoder {
public:
    // One effect's decode, shared between its thread and the device.
    struct Job;

    // The most threads left behind (abandoned, still running) a decoder starts no more beside.
    static constexpr int kMostHeld = 8;

    EffectDecoder();
    ~EffectDecoder(); // abandons every decode, waits a bounded time unless stopped before
    EffectDecoder(const EffectDecoder &) = delete;
    EffectDecoder &operator=(const EffectDecoder &) = delete;

    // Starts a thread that opens the file and decodes its head (head_frames) into a ring of
    // ring_frames at the rate.
    std::shared_ptr<Job> open(const QByteArray &path, int rate, quint64 head_frames,
        size_t ring_frames, quint64 keep_behind);
    // Waits for the head at most `limit`, and no longer once give_up() says so (then
    // *gave_up is set). The head's effect, when it opened, comes in *effect; *more says that the
    // file goes on past it. A head that does not come in time is ReadStalled, and its job is
    // abandoned. So is a job whose thread may not start, for the threads left behind (the file
    // stalled before, or too many), when none of them ends within a short wait; one whose thread
    // cannot be made is DecoderThread.
    AudioError take_head(const std::shared_ptr<Job> &job, std::chrono::milliseconds limit,
        const std::function<bool()> &give_up, std::unique_ptr<DecodedEffect> *effect, bool *more,
        bool *gave_up);
    // The job decodes on into the effect, which must be marked by decoder_starts(); its thread
    // says decoder_done() once done with it. Abandons the effect decoded before.
    void go_on(const std::shared_ptr<Job> &job, DecodedEffect *effect);
    // Abandons a job whose head was taken but not played.
    void drop(const std::shared_ptr<Job> &job);
    // The same for an effect whose source was opened and its head decoded by the caller. On
    // failure (as for take_head) nothing decodes on and the effect no longer counts as held.
    AudioError decode(std::unique_ptr<EffectSource> source, DecodedEffect *effect);
    // Abandons the effect being decoded, if any.
    void cancel();
    // Abandons every decode and waits at most `limit` for their threads; true when all ended.
    bool stop(std::chrono::milliseconds limit);

    // Frames decoded ahead since the decoder was made, all effects together: its progress.
    quint64 frames_decoded() const;
    // True while an effect is still being decoded ahead.
    bool busy() const;

private:
    struct Shared;
    // Under the mutex: true when threads left behind keep the job's thread from starting.
    bool held_back_locked(const Job &job) const;
    // Under the mutex: starts the job's thread; false (the job failed) when it cannot be made.
    bool start_locked(const std::shared_ptr<Job> &job);
    void hand_on_locked(const std::shared_ptr<Job> &job, DecodedEffect *effect);
    void abandon_current_locked();
    std::shared_ptr<Shared> m_shared;
};
