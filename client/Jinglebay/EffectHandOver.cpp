/*
 * Passes decoded effects from the publishing side to the consumer's take() through an atomic
 * pending slot, a state word that packs a serial with a play state, and a lock-free retired list.
 * publish() stamps each effect with a new serial, swaps it into the pending slot and sets it
 * Playing. take() moves a pending effect into m_playing, pushes the previous one onto the retired
 * list, and hands out contiguous ring frames only while the word's serial matches. The publishing
 * side frees retired effects, or parks them in m_lingering while a decoder still writes into them.
 * Process-wide counters track buffer bytes and their peak.
 */
#include "EffectHandOver.h"

#include <algorithm>

namespace {

// A function-local static, so every effect adds to one total through allocate() and the
// destructor.
std::atomic<qint64> &effect_bytes()
{
    static std::atomic<qint64> bytes { 0 };
    return bytes;
}

std::atomic<qint64> &peak_effect_bytes()
{
    static std::atomic<qint64> bytes { 0 };
    return bytes;
}

} // namespace

DecodedEffect::~DecodedEffect()
{
    // Removes exactly what allocate() last counted, so an effect that was never allocated
    // subtracts zero.
    effect_bytes().fetch_sub(static_cast<qint64>(m_counted_bytes), std::memory_order_relaxed);
}

void DecodedEffect::allocate(size_t frames)
{
    // Two floats per frame, zero-filled: for example, 4800 frames give 9600 floats.
    samples.assign(frames * 2, 0.0f);
    // Capacity rather than size, because capacity is what stays allocated.
    const size_t bytes = samples.capacity() * sizeof(float);
    // Adds only the change from the earlier count, so a second allocate() does not count the old
    // buffer twice. fetch_add returns the old total, so the difference is added again to get the
    // new one.
    const qint64 now = effect_bytes().fetch_add(static_cast<qint64>(bytes)
                           - static_cast<qint64>(m_counted_bytes),
                           std::memory_order_relaxed)
        + static_cast<qint64>(bytes) - static_cast<qint64>(m_counted_bytes);
    m_counted_bytes = bytes;
    qint64 peak = peak_effect_bytes().load(std::memory_order_relaxed);
    // Raises the peak only while the new total exceeds it; a failed exchange reloads peak and
    // retries.
    while (now > peak && !peak_effect_bytes().compare_exchange_weak(peak, now))
        ;
}

qint64 DecodedEffect::bytes_held()
{
    return effect_bytes().load(std::memory_order_relaxed);
}

qint64 DecodedEffect::peak_bytes_held()
{
    return peak_effect_bytes().load(std::memory_order_relaxed);
}

void DecodedEffect::reset_peak_bytes_held()
{
    // Restarts the peak from the current total rather than zero.
    peak_effect_bytes().store(bytes_held(), std::memory_order_relaxed);
}

namespace {

// At the hand-over's end: a decoder held in a read writes into its effect when the read comes
// back, and frees it then.
void free_unless_decoded(DecodedEffect *effect)
{
    if (!effect)
        return;
    // Cancelling makes the decoder's loop stop at its next check.
    if (effect->leave_to_decoder()) {
        effect->cancelled.store(true, std::memory_order_release);
        return;
    }
    delete effect;
}

} // namespace

EffectHandOver::~EffectHandOver()
{
    // Empties every place an effect can sit: the untaken slot, the playing effect, the retired
    // list and the lingering ones.
    free_unless_decoded(m_pending.exchange(nullptr));
    free_unless_decoded(m_playing);
    for (DecodedEffect *effect = m_retired.exchange(nullptr); effect;) {
        DecodedEffect *next = effect->next_retired;
        free_unless_decoded(effect);
        effect = next;
    }
    for (DecodedEffect *effect : m_lingering)
        free_unless_decoded(effect);
}

quint64 EffectHandOver::publish(std::unique_ptr<DecodedEffect> effect)
{
    // A fresh serial makes take() ignore any state word left from the previous effect.
    effect->serial = ++m_serial;
    // A whole-file effect is already fully decoded, so marking it decoded and complete lets take()
    // close it once it is played through.
    if (!effect->streamed) {
        effect->decoded.store(effect->frames(), std::memory_order_relaxed);
        effect->complete.store(true, std::memory_order_relaxed);
    }
    m_published = effect.get();
    // An effect published before and never taken is ours again: the consumer can no longer see it.
    dispose(m_pending.exchange(effect.release(), std::memory_order_acq_rel));
    // Written after the slot is filled; a take() that reads the new word before it picks up the
    // effect returns nothing until its next call.
    m_control.store(pack(m_serial, Playing), std::memory_order_release);
    // Retired effects are freed here, on the publishing side, because take() frees nothing itself.
    free_retired();
    return m_serial;
}

void EffectHandOver::set_state(int state)
{
    // Keeps the current serial, so the state applies only to the effect published last.
    m_control.store(pack(m_serial, state), std::memory_order_release);
}

bool EffectHandOver::toggle_pause()
{
    quint64 word = m_control.load(std::memory_order_acquire);
    for (;;) {
        const int state = state_of(word);
        // Only a playing or paused effect toggles; any other state reports false.
        if (state != Playing && state != Paused)
            return false;
        const quint64 toggled = pack(serial_of(word), state == Playing ? Paused : Playing);
        // Fails only when the consumer closed the effect meanwhile; then it is over.
        if (m_control.compare_exchange_weak(word, toggled, std::memory_order_acq_rel))
            return true;
    }
}

void EffectHandOver::dispose(DecodedEffect *effect)
{
    if (!effect)
        return;
    // Clears m_published so that it never points at freed memory.
    if (effect == m_published)
        m_published = nullptr;
    // An effect its decoder still holds is cancelled and kept until a later free_retired() finds
    // it released.
    if (effect->decoder_holds()) {
        effect->cancelled.store(true, std::memory_order_release);
        m_lingering.push_back(effect);
        return;
    }
    delete effect;
}

void EffectHandOver::free_retired()
{
    std::vector<DecodedEffect *> lingering;
    // Swapped out first, because dispose() pushes still-held effects back onto m_lingering.
    lingering.swap(m_lingering);
    for (DecodedEffect *effect : lingering)
        dispose(effect);
    // The exchange detaches the whole list at once; effects retired meanwhile start a new list.
    for (DecodedEffect *effect = m_retired.exchange(nullptr, std::memory_order_acquire); effect;) {
        DecodedEffect *next = effect->next_retired;
        dispose(effect);
        effect = next;
    }
}

void EffectHandOver::retire(DecodedEffect *effect)
{
    if (!effect)
        return;
    DecodedEffect *head = m_retired.load(std::memory_order_relaxed);
    do {
        // On a failed exchange, head is reloaded and next_retired is relinked before the next try.
        effect->next_retired = head;
    } while (!m_retired.compare_exchange_weak(
        head, effect, std::memory_order_release, std::memory_order_relaxed));
}

const float *EffectHandOver::take(unsigned long wanted, unsigned long *count, TakenFrames *taken)
{
    *count = 0;
    // A newly published effect replaces the playing one.
    if (DecodedEffect *fresh = m_pending.exchange(nullptr, std::memory_order_acq_rel)) {
        retire(m_playing);
        m_playing = fresh;
    }
#ifdef KO_HANDOVER_TEST_SEAM
    if (between_steps)
        between_steps(between_steps_context);
#endif
    const quint64 word = m_control.load(std::memory_order_acquire);
    DecodedEffect *effect = m_playing;
    // A state word newer than the effect taken waits for that effect's next call.
    if (!effect || effect->serial != serial_of(word) || state_of(word) != Playing)
        return nullptr;

    quint64 played = effect->played.load(std::memory_order_relaxed);
    // A requested resume point is used once; kNoResume means none was asked for.
    const quint64 resume_at = effect->resume_at.exchange(DecodedEffect::kNoResume);
    // Only moves backwards, and for a streamed effect only within keep_behind frames. For example,
    // with played at 10000 and keep_behind at 4800, a resume at 6000 is accepted and one at 4000
    // is ignored.
    if (resume_at < played && (!effect->streamed || played - resume_at <= effect->keep_behind))
        played = resume_at;
    effect->released.store(played, std::memory_order_release);
    // `complete` first: once it is set, `decoded` is final.
    const bool complete = effect->complete.load(std::memory_order_acquire);
    const quint64 decoded = effect->decoded.load(std::memory_order_acquire);
    const size_t ring = effect->frames();
    // An empty ring reads from position 0 and yields zero frames.
    const quint64 at = ring > 0 ? played % ring : 0;
    // Stops at the ring's end so one pointer is enough. For example, with a ring of 1000, played
    // at 1900 and decoded at 2500, the read starts at 900 and gives min(600, 100) = 100 frames.
    const quint64 contiguous = std::min<quint64>(decoded - played, ring - at);
    *count = static_cast<unsigned long>(std::min<quint64>(contiguous, wanted));
    const float *from = effect->samples.data() + at * 2;
    if (taken)
        *taken = { effect->serial, played, false, !complete && *count < wanted };
    played += *count;
    effect->played.store(played, std::memory_order_release);
    // Only a complete effect played to its last frame is closed, and only if the state word is
    // unchanged since it was read.
    if (complete && played >= decoded) {
        quint64 expected = word;
        // Fails when the effect was paused or stopped meanwhile: a resume ends it next time.
        if (m_control.compare_exchange_strong(
                expected, pack(effect->serial, Closed), std::memory_order_acq_rel)) {
            m_ended.store(effect->serial, std::memory_order_release);
            if (taken)
                taken->ended = true;
        }
    }
    // Null is returned whenever no frame was available; *count is then 0.
    return *count > 0 ? from : nullptr;
}
