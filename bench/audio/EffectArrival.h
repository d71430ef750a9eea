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
    // How much of the file's opening its first sound lacks, found sample by sample against the
    // file as ffmpeg decodes it: 0 when it starts with the file's first sound; NAN when its
    // first 10 ms are nowhere in the file's first 60 ms.
    double head_missing_ms = 0;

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
    std::vector<float> stereo; // all of it
    long first_frame = 0; // of its sound, in stereo
};

// The file's frame at which the 10 ms of recorded sound from `from` lie, searched between the
// file's frames `earliest` and `latest`: where they differ least, and only if they are the same
// sound there; -1 when they are nowhere in that range.
long locate_in_file(
    const std::vector<float> &recorded, long from, const EffectSound &file, long earliest, long latest);

// A play paused and resumed once: where in the file the sound stopped at the pause, and where it
// went on at the resume (file frames). Resumed at the frame it stopped at, it neither lost nor
// repeated anything.
struct PausedArrival {
    bool judged = false; // both ends were found in the file
    const char *unjudged = "not heard"; // why not, when not
    long stopped_at = 0;
    long resumed_at = 0;
    // Positive: heard twice; negative: never heard.
    double repeated_ms() const { return 1000.0 * (stopped_at - resumed_at) / 48000.0; }
};
PausedArrival judge_pause(
    const SinkRecorder &recorder, double request, double until, const EffectSound &file);
EffectSound effect_sound(const std::vector<float> &stereo);

// The play requested at `request` (seconds on the monotonic clock), read from the recording up to
// `until`, against the file's sound.
EffectArrival judge_arrival(
    const SinkRecorder &recorder, double request, double until, const EffectSound &file);

// A sweep of the given length at a quarter of full scale, rising from 300 Hz to 3 kHz, so that
// any silence inside it is a hole and never a quiet passage: `.mp3` as an effect, `.wav` (16 bit,
// 48 kHz) for paplay, made from the MP3 so that both hold the same sound.
bool make_sweep(const QString &mp3, const QString &wav, double seconds);
