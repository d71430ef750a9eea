#include "EffectHandOver.h"

#include <algorithm>

namespace {

void delete_list(DecodedEffect *effect)
{
    while (effect) {
        DecodedEffect *next = effect->next_retired;
        delete effect;
        effect = next;
    }
}

} // namespace

EffectHandOver::~EffectHandOver()
{
    delete m_pending.exchange(nullptr);
    delete m_playing;
    delete_list(m_retired.exchange(nullptr));
}

quint64 EffectHandOver::publish(std::unique_ptr<DecodedEffect> effect)
{
    effect->serial = ++m_serial;
    // An effect published before and never taken is ours again: the consumer can no longer see it.
    delete m_pending.exchange(effect.release(), std::memory_order_acq_rel);
    m_control.store(pack(m_serial, Playing), std::memory_order_release);
    free_retired();
    return m_serial;
}

void EffectHandOver::set_state(int state)
{
    m_control.store(pack(m_serial, state), std::memory_order_release);
}

bool EffectHandOver::toggle_pause()
{
    quint64 word = m_control.load(std::memory_order_acquire);
    for (;;) {
        const int state = state_of(word);
        if (state != Playing && state != Paused)
            return false;
        const quint64 toggled = pack(serial_of(word), state == Playing ? Paused : Playing);
        // Fails only when the consumer closed the effect meanwhile; then it is over.
        if (m_control.compare_exchange_weak(word, toggled, std::memory_order_acq_rel))
            return true;
    }
}

void EffectHandOver::free_retired()
{
    delete_list(m_retired.exchange(nullptr, std::memory_order_acquire));
}

void EffectHandOver::retire(DecodedEffect *effect)
{
    if (!effect)
        return;
    DecodedEffect *head = m_retired.load(std::memory_order_relaxed);
    do {
        effect->next_retired = head;
    } while (!m_retired.compare_exchange_weak(
        head, effect, std::memory_order_release, std::memory_order_relaxed));
}

const float *EffectHandOver::take(unsigned long wanted, unsigned long *count)
{
    *count = 0;
    if (DecodedEffect *fresh = m_pending.exchange(nullptr, std::memory_order_acq_rel)) {
        retire(m_playing);
        m_playing = fresh;
    }
    const quint64 word = m_control.load(std::memory_order_acquire);
    DecodedEffect *effect = m_playing;
    // A state word newer than the effect taken waits for that effect's next call.
    if (!effect || effect->serial != serial_of(word) || state_of(word) != Playing)
        return nullptr;
    const size_t left = effect->frames() - effect->played;
    *count = static_cast<unsigned long>(std::min<size_t>(left, wanted));
    const float *from = effect->samples.data() + effect->played * 2;
    effect->played += *count;
    if (effect->played >= effect->frames()) {
        quint64 expected = word;
        // Fails when the effect was paused or stopped meanwhile: a resume ends it next time.
        if (m_control.compare_exchange_strong(
                expected, pack(effect->serial, Closed), std::memory_order_acq_rel))
            m_ended.store(effect->serial, std::memory_order_release);
    }
    return from;
}
