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

    // Whether its first (last) 10 ms of sound differ from the file's: the head (tail) is lost.
    bool head_lost = false;
    bool tail_lost = false;

    double length_error_ms() const { return sounding_ms - expected_ms; }
    // A hole, or more than tolerance_ms more or less than the file sounds.
    bool damaged(double tolerance_ms) const;
};

// What a file sounds like, from what ffmpeg decodes it to (interleaved float stereo at 48 kHz):
// how long from its first to its last sound, and its first and last 10 ms of sound.
struct EffectSound {
    double sounding_ms = 0;
    std::vector<float> head;
    std::vector<float> tail;
};
EffectSound effect_sound(const std::vector<float> &stereo);

// The play requested at `request` (seconds on the monotonic clock), read from the recording up to
// `until`, against the file's sound.
EffectArrival judge_arrival(
    const SinkRecorder &recorder, double request, double until, const EffectSound &file);

// A sweep of the given length at a quarter of full scale, rising from 300 Hz to 3 kHz, so that
// any silence inside it is a hole and never a quiet passage: `.mp3` as an effect, `.wav` (16 bit,
// 48 kHz) for paplay, made from the MP3 so that both hold the same sound.
bool make_sweep(const QString &mp3, const QString &wav, double seconds);
