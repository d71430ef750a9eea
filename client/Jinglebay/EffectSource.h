#pragma once

#include "AudioError.h"

#include <QByteArray>

#include <functional>
#include <memory>

struct DecodedEffect;

// An effect file opened for decoding: its demuxer, decoder and resampler, turning the file into
// interleaved float stereo at the device's rate a packet at a time. Nothing the file claims (its
// duration, frame count, rate or channels) sizes a buffer: a decoded frame, however long, is
// converted a tenth of a second at a time, and a rate no sound is made at is refused.
class EffectSource {
public:
    // True when the decode should be abandoned; asked between packets and during reads.
    using Cancelled = std::function<bool()>;

    EffectSource();
    ~EffectSource();
    EffectSource(const EffectSource &) = delete;
    EffectSource &operator=(const EffectSource &) = delete;

    AudioError open(const QByteArray &path, int output_rate, Cancelled cancelled);
    // Replaces what says that the decode is abandoned, for a source handed to another thread;
    // called by the thread that decodes, before it reads.
    void set_cancelled(Cancelled cancelled) { m_cancelled = std::move(cancelled); }

    // Decodes into the effect until it holds `until` frames in all, its ring is full, the file
    // ends or the decode is cancelled; returns true once the file has ended (the effect is then
    // complete). Only one thread at a time decodes.
    bool decode_into(DecodedEffect *effect, quint64 until);

private:
    struct Opened;
    std::unique_ptr<Opened> m_opened;
    Cancelled m_cancelled;
};
