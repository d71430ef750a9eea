#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

// An effect's samples as the callback reads them: interleaved float stereo at the device's rate.
// Either the whole effect, filled before it is published, or a ring that a decoder thread keeps
// filling ahead of the callback while it plays (streamed): then `samples` holds a fixed number of
// frames whatever the effect's length, and frame n of the effect lies at n modulo that number.
struct DecodedEffect {
    DecodedEffect() = default;
    ~DecodedEffect();
    DecodedEffect(const DecodedEffect &) = delete;
    DecodedEffect &operator=(const DecodedEffect &) = delete;

    std::vector<float> samples;
    // Sizes samples for this many frames and counts them in bytes_held().
    void allocate(size_t frames);
    size_t frames() const { return samples.size() / 2; }

    // Set before publishing: a decoder writes on while the effect plays. It writes a frame, then
    // raises `decoded`; it never writes over a frame before `released` + ring size -
    // `keep_behind`: not over one not copied out yet, nor over those played last, which a resume
    // may go back to.
    bool streamed = false;
    quint64 keep_behind = 0;
    std::atomic<quint64> decoded { 0 }; // frames written so far (streamed)
    std::atomic<bool> complete { false }; // no frame follows `decoded` (streamed)
    std::atomic<bool> cancelled { false }; // the decoder abandons it at its next packet
    // Whether a decoder still writes into it: marked before publishing, told by the decoder when
    // it writes no more. The hand-over frees it only after that, except at its own end: then the
    // effect becomes the decoder's, which frees it when done (its thread may be held in a read
    // long after the device has gone).
    void decoder_starts() { m_decoder.store(kDecoderWrites, std::memory_order_release); }
    bool decoder_holds() const { return m_decoder.load(std::memory_order_acquire) != kNoDecoder; }
    // Said by the decoder: true when the hand-over let the effect go to it meanwhile.
    bool decoder_done()
    {
        return m_decoder.exchange(kNoDecoder, std::memory_order_acq_rel) == kLeftToDecoder;
    }
    // Said by a hand-over that ends: true when a decoder still writes, and will free the effect.
    bool leave_to_decoder()
    {
        int writes = kDecoderWrites;
        return m_decoder.compare_exchange_strong(writes, kLeftToDecoder, std::memory_order_acq_rel);
    }

    // The consumer's position: frames handed out so far. Others only read it.
    std::atomic<quint64> played { 0 };
    // Frames the consumer is done with: it has copied them out (it copies what one take handed
    // out before its next take). The decoder's limit.
    std::atomic<quint64> released { 0 };
    // Asked by the producer while the effect is paused and its stream stopped: the frame the
    // consumer goes on from (what was heard, when the stream dropped what it held).
    std::atomic<quint64> resume_at { kNoResume };
    static constexpr quint64 kNoResume = ~quint64(0);

    quint64 serial = 0; // given by the hand-over when the effect is published
    DecodedEffect *next_retired = nullptr;

    // Bytes of samples held by all effects of the process: the engine's own memory figure, now
    // and at its highest since the last reset.
    static qint64 bytes_held();
    static qint64 peak_bytes_held();
    static void reset_peak_bytes_held();

private:
    enum : int { kNoDecoder, kDecoderWrites, kLeftToDecoder };
    std::atomic<int> m_decoder { kNoDecoder };
    size_t m_counted_bytes = 0;
};

// What one take handed out, for a callback that keeps track of time.
struct TakenFrames {
    quint64 serial = 0; // the effect's
    quint64 first_frame = 0; // the effect's frame at the returned pointer
    bool ended = false; // the last frame of the effect was among them
    bool starved = false; // the effect plays on, but its decoder had nothing more yet
};

// Hands decoded effects from the device's threads to the audio callback without a lock, so the
// callback never waits on a decoder, a file, an allocation or another thread. The producer side
// (any thread, serialised by the device's mutex) publishes effects and sets the play state; the
// consumer side (the callback) takes the newest effect, copies from it and puts the one it
// replaced on a list that the producer side frees. The state word carries the serial of the
// effect it belongs to, so an effect ending in the callback can never close a newer one.
class EffectHandOver {
public:
    // The device's states (QDirectSoundDevice::State).
    enum State : int { Playing = 1, Closed = 2, Paused = 3, Stopped = 4 };

    EffectHandOver() = default;
    // Frees every effect, except one a decoder still writes into, which the decoder frees when
    // it is done; no consumer may run any more.
    ~EffectHandOver();
    EffectHandOver(const EffectHandOver &) = delete;
    EffectHandOver &operator=(const EffectHandOver &) = delete;

    // Producer: the effect becomes the one playing; returns its serial. The hand-over owns it;
    // the pointer stays valid for the producer until its next publish.
    quint64 publish(std::unique_ptr<DecodedEffect> effect);
    // Producer: the effect last published, null before any.
    DecodedEffect *published() const { return m_published; }
    // Producer: the state of the newest effect (Closed or Stopped silence it for good).
    void set_state(int state);
    // Producer: pauses a playing effect or resumes a paused one; false when neither.
    bool toggle_pause();
    // Producer: frees the effects the consumer has let go of and no decoder writes any more.
    void free_retired();

    int state() const { return state_of(m_control.load(std::memory_order_acquire)); }
    // The serial of the last effect the consumer played to its end, 0 before any.
    quint64 last_ended() const { return m_ended.load(std::memory_order_acquire); }

    // Consumer: up to `wanted` frames of the playing effect, from the returned pointer; *count
    // says how many (0 while paused, stopped or without an effect, or while a streamed effect's
    // decoder is behind). The frames are contiguous, so a ring's wrap needs a second take.
    // Handing out the last frame closes the effect.
    const float *take(unsigned long wanted, unsigned long *count, TakenFrames *taken = nullptr);

#ifdef KO_HANDOVER_TEST_SEAM
    // Called by take between taking a newly published effect and reading the state word, so a
    // test can force the producer's steps into that gap.
    void (*between_steps)(void *context) = nullptr;
    void *between_steps_context = nullptr;
#endif

private:
    static constexpr int kStateBits = 8;
    static quint64 pack(quint64 serial, int state)
    {
        return (serial << kStateBits) | static_cast<quint64>(state);
    }
    static int state_of(quint64 word) { return static_cast<int>(word & 0xff); }
    static quint64 serial_of(quint64 word) { return word >> kStateBits; }
    void retire(DecodedEffect *effect);
    // Producer: frees an effect no one reads, or keeps it until its decoder lets go.
    void dispose(DecodedEffect *effect);

    std::atomic<quint64> m_control { pack(0, Stopped) };
    std::atomic<DecodedEffect *> m_pending { nullptr }; // published, not yet taken
    std::atomic<DecodedEffect *> m_retired { nullptr }; // taken and let go of, a list
    std::atomic<quint64> m_ended { 0 };
    DecodedEffect *m_playing = nullptr; // the consumer's own
    quint64 m_serial = 0; // the producer's own
    DecodedEffect *m_published = nullptr; // the producer's own, not owned
    std::vector<DecodedEffect *> m_lingering; // the producer's own: retired, decoder still on it
};
