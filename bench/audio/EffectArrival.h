#pragma once

#include <QString>

#include <vector>

class SinkRecorder;

// How one play of an effect reached a sink: when it was first heard after its request, the holes
// in it (runs of 2 ms or more of silence between its first and last sound), and how long it
// sounded against the file's own sounding length. A play that lost its head or its tail sounds
// shorter; one that waited for data part-way sounds longer, by its holes.
struct EffectArrival {
    bool heard = false;
    double latency_ms = 0; // request to first sound
    int holes = 0;
    double longest_hole_ms = 0;
    double sounding_ms = 0; // first sound to last sound, as received
    double expected_ms = 0; // the same within the file

    double length_error_ms() const { return sounding_ms - expected_ms; }
    // A hole, or more than tolerance_ms more or less than the file sounds.
    bool damaged(double tolerance_ms) const;
};

// The play requested at `request` (seconds on the monotonic clock), read from the recording up to
// `until`, against a file whose sound lasts expected_ms.
EffectArrival judge_arrival(
    const SinkRecorder &recorder, double request, double until, double expected_ms);

// Milliseconds from the first to the last sound in interleaved float stereo at 48 kHz (what
// ffmpeg decodes a file to), as judge_arrival tells sound from silence.
double sounding_ms(const std::vector<float> &stereo);

// A sweep of the given length at a quarter of full scale, rising from 300 Hz to 3 kHz, so that
// any silence inside it is a hole and never a quiet passage: `.mp3` as an effect, `.wav` (16 bit,
// 48 kHz) for paplay, made from the MP3 so that both hold the same sound.
bool make_sweep(const QString &mp3, const QString &wav, double seconds);
