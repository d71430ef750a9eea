// The decoding half of QDirectSoundDevice: an effect opened, its head decoded into a ring of fixed
// size at the device's rate, and handed to the callback with the decoder thread going on.
#include "QDirectSoundDevice.h"

#include "EffectSource.h"

#include <cmath>
#include <utility>

namespace {

// Decoded at the play request, before the stream starts: more than the stream's whole buffer,
// which a (re)started stream fills at once, and a short effect whole.
constexpr double kHeadSeconds = 0.4;
// The ring the decoder thread fills ahead, whatever the effect's length: what plays next, and
// what played last, which a resume may go back to after a pause.
constexpr double kRingSeconds = 3.0;
constexpr double kKeptBehindSeconds = 0.5;

} // namespace

AudioError QDirectSoundDevice::open_audio(const QByteArray &path, const QString &md5)
{
    const quint64 request = m_request.fetch_add(1) + 1;
    std::unique_ptr<EffectSource> source;
    std::unique_ptr<DecodedEffect> effect;
    const AudioError error = open_effect(path, request, &source, &effect);
    const std::lock_guard guard(m_mutex);
    if (error != AudioError::None) {
        close_audio();
        return error;
    }
    const bool more = source != nullptr;
    DecodedEffect *const published = install_locked(std::move(effect), md5, more);
    if (!more)
        return error;
    const AudioError decoding = m_decoder.decode(std::move(source), published);
    if (decoding != AudioError::None)
        close_audio();
    return decoding;
}

std::shared_ptr<EffectDecoder::Job> QDirectSoundDevice::open_in_thread(const QByteArray &path)
{
    const double rate = static_cast<double>(m_rate.load());
    return m_decoder.open(path, static_cast<int>(rate), static_cast<quint64>(rate * kHeadSeconds),
        static_cast<size_t>(rate * kRingSeconds), static_cast<quint64>(rate * kKeptBehindSeconds));
}

AudioError QDirectSoundDevice::open_effect(const QByteArray &path, quint64 request,
    std::unique_ptr<EffectSource> *source, std::unique_ptr<DecodedEffect> *effect)
{
    const double rate = static_cast<double>(m_rate.load());
    auto opened = std::make_unique<EffectSource>();
    const AudioError error
        = opened->open(path, static_cast<int>(rate), [this, request] { return m_request.load() != request; });
    if (error != AudioError::None)
        return error;
    auto decoded = std::make_unique<DecodedEffect>();
    decoded->streamed = true;
    decoded->keep_behind = static_cast<quint64>(rate * kKeptBehindSeconds);
    decoded->allocate(static_cast<size_t>(rate * kRingSeconds));
    // An effect that ends within its head needs no decoder thread.
    if (opened->decode_into(decoded.get(), static_cast<quint64>(rate * kHeadSeconds)))
        opened.reset();
    *source = std::move(opened);
    *effect = std::move(decoded);
    return AudioError::None;
}

DecodedEffect *QDirectSoundDevice::install_locked(
    std::unique_ptr<DecodedEffect> effect, const QString &md5, bool decoder_follows)
{
    m_decoder.cancel();
    DecodedEffect *const published = effect.get();
    if (decoder_follows)
        published->decoder_starts();
    // The digest is in place before the callback can see the effect, so an effect that ends
    // within its first buffer is reported under its own name.
    m_md5 = md5;
    m_md5_serial = m_handover.publish(std::move(effect));
    return published;
}

void QDirectSoundDevice::close_audio()
{
    m_handover.set_state(Closed);
    m_md5.clear();
    m_md5_serial = 0;
    m_decoder.cancel();
    m_handover.free_retired();
}

void QDirectSoundDevice::scale_into(float *dst, const float *src, unsigned long count, float volume)
{
    const unsigned long samples = count * 2;
    for (unsigned long i = 0; i < samples; ++i)
        dst[i] = clamp_unit(src[i] * volume);
}

float QDirectSoundDevice::clamp_unit(float a)
{
    return (std::fabs(a + 1.0f) - std::fabs(a - 1.0f)) * 0.5f;
}
