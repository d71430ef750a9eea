// The lock-free hand-over between the threads that publish and control effects and the audio
// callback: a consumer thread takes buffers as fast as it can while the producer publishes
// effects, pauses, resumes and stops them. Every sample carries its effect's serial and frame,
// so the consumer can tell a frame skipped, repeated or taken from a freed effect. Labelled
// "tsan": ThreadSanitizer checks the hand-over's ordering. Built with the hand-over's test seam,
// which lets a test put the producer's steps between two steps of the consumer's.
#include "EffectHandOver.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Frames of an effect: left = its serial, right = the frame's index.
std::unique_ptr<DecodedEffect> numbered_effect(quint64 serial, int frames)
{
    auto effect = std::make_unique<DecodedEffect>();
    effect->samples.resize(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        effect->samples[2 * static_cast<size_t>(i)] = static_cast<float>(serial);
        effect->samples[2 * static_cast<size_t>(i) + 1] = static_cast<float>(i);
    }
    return effect;
}

// What the consumer saw; it checks as it takes, like a callback that may not wait.
struct Consumer {
    std::atomic<bool> stop { false };
    std::atomic<long> frames { 0 };
    std::atomic<int> faults { 0 };
    float last_serial = 0;
    float next_frame = 0;

    void run(EffectHandOver &handover)
    {
        while (!stop.load()) {
            unsigned long count = 0;
            const float *samples = handover.take(64, &count);
            for (unsigned long i = 0; i < count; ++i) {
                const float serial = samples[2 * i];
                const float frame = samples[2 * i + 1];
                if (serial != last_serial) {
                    // A new effect starts at its first frame, and effects only move forward.
                    if (serial < last_serial || frame != 0.0f)
                        faults.fetch_add(1);
                    last_serial = serial;
                } else if (frame != next_frame) {
                    faults.fetch_add(1);
                }
                next_frame = frame + 1;
            }
            frames.fetch_add(static_cast<long>(count));
        }
    }
};

} // namespace

class tst_effect_handover : public QObject {
    Q_OBJECT

private slots:
    void effects_change_hands_whole_and_in_order();
    void ended_effect_never_closes_a_newer_one();
    void publish_between_take_and_state_read();
    void streamed_effect_arrives_whole_and_in_order();
};

void tst_effect_handover::effects_change_hands_whole_and_in_order()
{
    EffectHandOver handover;
    Consumer consumer;
    std::thread callback([&] { consumer.run(handover); });

    quint64 published = 0;
    for (int round = 0; round < 2000; ++round) {
        // Short effects that end, long ones that are replaced or stopped part-way.
        const int frames = round % 3 == 0 ? 50 + round % 97 : 5000;
        QCOMPARE(handover.publish(numbered_effect(published + 1, frames)), published + 1);
        ++published;
        const long before = consumer.frames.load();
        while (consumer.frames.load() < before + 32 && handover.state() == EffectHandOver::Playing)
            std::this_thread::yield();
        switch (round % 4) {
        case 1:
            if (handover.toggle_pause()) {
                QVERIFY(handover.state() == EffectHandOver::Paused
                    || handover.state() == EffectHandOver::Closed);
                handover.toggle_pause();
            }
            break;
        case 2:
            handover.set_state(EffectHandOver::Stopped);
            break;
        default:
            break;
        }
        handover.free_retired();
    }
    consumer.stop.store(true);
    callback.join();
    QCOMPARE(consumer.faults.load(), 0);
    QVERIFY(consumer.frames.load() > 0);
}

// The first effect ends around the moment the second is published: the second still plays to
// its last frame, and only its own end closes it.
void tst_effect_handover::ended_effect_never_closes_a_newer_one()
{
    constexpr int second_frames = 2000;
    for (int round = 0; round < 500; ++round) {
        EffectHandOver handover;
        Consumer consumer;
        std::thread callback([&] { consumer.run(handover); });
        handover.publish(numbered_effect(1, 1 + (round * 37) % 640));
        const quint64 second = handover.publish(numbered_effect(2, second_frames));
        while (handover.state() == EffectHandOver::Playing)
            std::this_thread::yield();
        consumer.stop.store(true);
        callback.join();
        QCOMPARE(consumer.faults.load(), 0);
        QCOMPARE(handover.state(), int(EffectHandOver::Closed));
        QCOMPARE(handover.last_ended(), second);
        QCOMPARE(consumer.last_serial, 2.0f);
        QCOMPARE(consumer.next_frame, float(second_frames));
    }
}

// The consumer takes the first effect, and before it reads the state word the producer publishes
// a second: the state word then belongs to the second, so the first must not play (and end, and
// close the second with it) under it. The seam makes the race happen on every run.
void tst_effect_handover::publish_between_take_and_state_read()
{
    constexpr int second_frames = 100;
    EffectHandOver handover;
    handover.publish(numbered_effect(1, 10));
    struct Interleave {
        EffectHandOver *handover;
        bool done = false;
    } interleave { &handover };
    handover.between_steps_context = &interleave;
    handover.between_steps = [](void *context) {
        auto *step = static_cast<Interleave *>(context);
        if (!std::exchange(step->done, true))
            step->handover->publish(numbered_effect(2, second_frames));
    };

    Consumer consumer;
    for (int call = 0; call < 100 && handover.state() == EffectHandOver::Playing; ++call) {
        unsigned long count = 0;
        const float *samples = handover.take(64, &count);
        for (unsigned long i = 0; i < count; ++i) {
            if (samples[2 * i] != 2.0f || samples[2 * i + 1] != consumer.next_frame)
                consumer.faults.fetch_add(1);
            consumer.next_frame = samples[2 * i + 1] + 1;
        }
    }
    QVERIFY(interleave.done);
    QCOMPARE(consumer.faults.load(), 0);
    QCOMPARE(consumer.next_frame, float(second_frames));
    QCOMPARE(handover.last_ended(), quint64(2));
    QCOMPARE(handover.state(), int(EffectHandOver::Closed));
}

// A streamed effect: a decoder thread writes into a small ring while the consumer takes from it,
// pausing in between. Every frame arrives once and in order; the decoder never overwrites a frame
// not played yet (the consumer would see a frame from a lap ahead).
void tst_effect_handover::streamed_effect_arrives_whole_and_in_order()
{
    constexpr quint64 ring_frames = 256;
    constexpr quint64 kept = 32;
    constexpr quint64 total = 20000;
    for (int round = 0; round < 40; ++round) {
        EffectHandOver handover;
        auto made = std::make_unique<DecodedEffect>();
        made->streamed = true;
        made->keep_behind = kept;
        made->allocate(ring_frames);
        made->decoder_starts();
        DecodedEffect *effect = made.get();
        const quint64 serial = handover.publish(std::move(made));
        std::thread decoder([&] {
            quint64 written = 0;
            while (written < total) {
                const quint64 limit
                    = effect->released.load(std::memory_order_acquire) + ring_frames - kept;
                const quint64 count = std::min<quint64>({ limit - written, total - written, 50 });
                for (quint64 i = 0; i < count; ++i) {
                    const quint64 at = (written + i) % ring_frames;
                    effect->samples[2 * at] = static_cast<float>(serial);
                    effect->samples[2 * at + 1] = static_cast<float>(written + i);
                }
                written += count;
                effect->decoded.store(written, std::memory_order_release);
                if (count == 0)
                    std::this_thread::yield();
            }
            effect->complete.store(true, std::memory_order_release);
            effect->decoder_done();
        });
        Consumer consumer;
        std::thread callback([&] { consumer.run(handover); });
        while (handover.state() != EffectHandOver::Closed) {
            if (round % 2 == 1 && handover.toggle_pause())
                handover.toggle_pause();
            std::this_thread::yield();
        }
        consumer.stop.store(true);
        callback.join();
        decoder.join();
        QCOMPARE(consumer.faults.load(), 0);
        QCOMPARE(consumer.next_frame, float(total));
        QCOMPARE(handover.last_ended(), serial);
    }
}

QTEST_GUILESS_MAIN(tst_effect_handover)
#include "tst_effect_handover.moc"
