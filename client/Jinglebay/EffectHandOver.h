#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

// An effect decoded whole before it plays: interleaved float stereo at the device's rate.
struct DecodedEffect {
    std::vector<float> samples;
    quint64 serial = 0; // given by the hand-over when the effect is published
    size_t played = 0; // frames handed out so far; only the consumer touches it
    DecodedEffect *next_retired = nullptr;
    size_t frames() const { return samples.size() / 2; }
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
    // Frees every effect; no consumer may run any more.
    ~EffectHandOver();
    EffectHandOver(const EffectHandOver &) = delete;
    EffectHandOver &operator=(const EffectHandOver &) = delete;

    // Producer: the effect becomes the one playing; returns its serial.
    quint64 publish(std::unique_ptr<DecodedEffect> effect);
    // Producer: the state of the newest effect (Closed or Stopped silence it for good).
    void set_state(int state);
    // Producer: pauses a playing effect or resumes a paused one; false when neither.
    bool toggle_pause();
    // Producer: frees the effects the consumer has let go of.
    void free_retired();

    int state() const { return state_of(m_control.load(std::memory_order_acquire)); }
    // The serial of the last effect the consumer played to its end, 0 before any.
    quint64 last_ended() const { return m_ended.load(std::memory_order_acquire); }

    // Consumer: up to `wanted` frames of the playing effect, from the returned pointer; *count
    // says how many (0 while paused, stopped or without an effect). Handing out the last frame
    // closes the effect.
    const float *take(unsigned long wanted, unsigned long *count);

private:
    static constexpr int kStateBits = 8;
    static quint64 pack(quint64 serial, int state)
    {
        return (serial << kStateBits) | static_cast<quint64>(state);
    }
    static int state_of(quint64 word) { return static_cast<int>(word & 0xff); }
    static quint64 serial_of(quint64 word) { return word >> kStateBits; }
    void retire(DecodedEffect *effect);

    std::atomic<quint64> m_control { pack(0, Stopped) };
    std::atomic<DecodedEffect *> m_pending { nullptr }; // published, not yet taken
    std::atomic<DecodedEffect *> m_retired { nullptr }; // taken and let go of, a list
    std::atomic<quint64> m_ended { 0 };
    DecodedEffect *m_playing = nullptr; // the consumer's own
    quint64 m_serial = 0; // the producer's own
};
