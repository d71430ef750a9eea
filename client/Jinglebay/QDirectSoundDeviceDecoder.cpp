// The decoding half of QDirectSoundDevice: opening an effect and pulling it, on demand, as
// interleaved float stereo at the device's rate. Everything here runs under the device mutex.
#include "QDirectSoundDevice.h"

#include "PlayingSignalQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Streams that do not say which channel is which (raw WAV, some decoders) get the usual layout for
// their channel count, as the resampler needs an ordered layout to mix down to stereo.
void use_default_order(AVChannelLayout *layout)
{
    if (layout->order != AV_CHANNEL_ORDER_UNSPEC)
        return;
    const int channels = layout->nb_channels;
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, channels);
}

} // namespace

AudioError QDirectSoundDevice::open_audio(const QByteArray &path, const QString &md5)
{
    OpenedEffect effect;
    const AudioError error = open_effect(path, static_cast<int>(m_rate.load()), &effect);
    const std::lock_guard guard(m_mutex);
    if (error == AudioError::None)
        install_locked(&effect, md5);
    else
        close_audio();
    return error;
}

void QDirectSoundDevice::OpenedEffect::reset()
{
    if (format_ctx)
        avformat_close_input(&format_ctx);
    swr_free(&resampler);
    av_frame_free(&convert_frame);
    av_frame_free(&decoded_frame);
    avcodec_free_context(&codec_ctx);
    av_packet_free(&packet);
    audio_stream = nullptr;
}

void QDirectSoundDevice::OpenedEffect::swap(OpenedEffect &other)
{
    std::swap(format_ctx, other.format_ctx);
    std::swap(audio_stream, other.audio_stream);
    std::swap(codec_ctx, other.codec_ctx);
    std::swap(resampler, other.resampler);
    std::swap(packet, other.packet);
    std::swap(decoded_frame, other.decoded_frame);
    std::swap(convert_frame, other.convert_frame);
    std::swap(output_rate, other.output_rate);
}

AudioError QDirectSoundDevice::open_effect(
    const QByteArray &path, int output_rate, OpenedEffect *effect)
{
    effect->format_ctx = avformat_alloc_context();
    if (!effect->format_ctx
        || avformat_open_input(&effect->format_ctx, path.constData(), nullptr, nullptr) < 0)
        return AudioError::OpenInput;
    if (avformat_find_stream_info(effect->format_ctx, nullptr) < 0)
        return AudioError::StreamInfo;

    for (unsigned i = 0; i < effect->format_ctx->nb_streams && !effect->audio_stream; ++i) {
        if (effect->format_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            effect->audio_stream = effect->format_ctx->streams[i];
    }
    if (!effect->audio_stream)
        return AudioError::NoAudioStream;

    AVCodecContext *codec = effect->codec_ctx = avcodec_alloc_context3(nullptr);
    if (!codec || avcodec_parameters_to_context(codec, effect->audio_stream->codecpar) < 0)
        return AudioError::CodecContext;
    codec->pkt_timebase = effect->audio_stream->time_base;
    const AVCodec *decoder = avcodec_find_decoder(codec->codec_id);
    if (!decoder)
        return AudioError::UnsupportedCodec;
    if (avcodec_open2(codec, decoder, nullptr) < 0)
        return AudioError::OpenCodec;

    use_default_order(&codec->ch_layout);
    effect->output_rate = output_rate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *resampler = effect->resampler = swr_alloc();
    if (!resampler)
        return AudioError::OpenResampler;
    av_opt_set_sample_fmt(resampler, "in_sample_fmt", codec->sample_fmt, 0);
    av_opt_set_int(resampler, "in_sample_rate", codec->sample_rate, 0);
    av_opt_set_chlayout(resampler, "in_chlayout", &codec->ch_layout, 0);
    av_opt_set_sample_fmt(resampler, "out_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
    av_opt_set_int(resampler, "out_sample_rate", output_rate, 0);
    av_opt_set_chlayout(resampler, "out_chlayout", &stereo, 0);
    if (swr_init(resampler) < 0)
        return AudioError::OpenResampler;

    effect->packet = av_packet_alloc();
    effect->decoded_frame = av_frame_alloc();
    effect->convert_frame = av_frame_alloc();
    if (!effect->packet || !effect->decoded_frame || !effect->convert_frame)
        return AudioError::AllocateConversionFrame;
    return AudioError::None;
}

void QDirectSoundDevice::install_locked(OpenedEffect *effect, const QString &md5)
{
    close_audio();
    m_effect.swap(*effect);
    // The digest is in place before the callback can see the effect playing, so an effect that
    // ends within its first buffer is reported under its own name.
    m_md5 = md5;
    m_state.store(Playing);
}

void QDirectSoundDevice::close_audio()
{
    m_state.store(Closed);
    m_md5.clear();
    m_effect.reset();
    m_consumed = 0;
}

unsigned long QDirectSoundDevice::fill_output(float *out, unsigned long frames, float volume)
{
    const std::lock_guard guard(m_mutex);
    if (!m_effect.format_ctx || m_state.load() != Playing)
        return 0;

    // A packet the decoder rejects is dropped and the buffer filled from the next ones, so a
    // damaged spot costs that packet and no silence. The count keeps one callback short on a file
    // of nothing but bad packets; each failure reads on, so such a file still comes to its end.
    constexpr int max_failures_per_buffer = 64;
    int failures = 0;
    unsigned long written = deliver_converted(out, frames, volume);
    while (written < frames) {
        const Step step = decode_next();
        if (step == Step::Converted) {
            written += deliver_converted(out + written * 2, frames - written, volume);
            continue;
        }
        if (step == Step::Failed && ++failures < max_failures_per_buffer)
            continue;
        if (step == Step::Ended) {
            PlayingSignalQueue::instance()->post(m_md5, false);
            close_audio();
        }
        break;
    }
    return written;
}

unsigned long QDirectSoundDevice::deliver_converted(float *out, unsigned long frames, float volume)
{
    if (!m_effect.convert_frame || m_consumed >= m_effect.convert_frame->nb_samples)
        return 0;
    const auto available
        = static_cast<unsigned long>(m_effect.convert_frame->nb_samples - m_consumed);
    const unsigned long count = std::min(available, frames);
    const auto *samples = reinterpret_cast<const float *>(m_effect.convert_frame->data[0]);
    scale_into(out, samples + static_cast<ptrdiff_t>(m_consumed) * 2, count, volume);
    m_consumed += static_cast<int>(count);
    if (m_consumed >= m_effect.convert_frame->nb_samples) {
        av_frame_unref(m_effect.convert_frame);
        m_consumed = 0;
    }
    return count;
}

QDirectSoundDevice::Step QDirectSoundDevice::decode_next()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_effect.codec_ctx, m_effect.decoded_frame);
        if (received == 0)
            return convert(m_effect.decoded_frame) == AudioError::None ? Step::Converted
                                                                       : Step::Failed;
        if (received == AVERROR(EAGAIN)) {
            if (!feed_decoder())
                return Step::Failed;
            continue;
        }
        if (received == AVERROR_EOF) {
            // The decoder is drained; what the resampler still holds is the effect's last samples.
            if (convert(nullptr) != AudioError::None)
                return Step::Ended;
            return m_effect.convert_frame->nb_samples > 0 ? Step::Converted : Step::Ended;
        }
        return Step::Failed;
    }
}

bool QDirectSoundDevice::feed_decoder()
{
    for (;;) {
        if (av_read_frame(m_effect.format_ctx, m_effect.packet) < 0) {
            // End of input, or a read error: the decoder hands out what it still holds.
            avcodec_send_packet(m_effect.codec_ctx, nullptr);
            return true;
        }
        if (m_effect.packet->stream_index != m_effect.audio_stream->index) {
            av_packet_unref(m_effect.packet);
            continue;
        }
        const int sent = avcodec_send_packet(m_effect.codec_ctx, m_effect.packet);
        av_packet_unref(m_effect.packet);
        return sent >= 0;
    }
}

AudioError QDirectSoundDevice::convert(AVFrame *decoded)
{
    if (decoded)
        use_default_order(&decoded->ch_layout);
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AudioError error = AudioError::Resample;
    for (int attempt = 0; attempt < 2; ++attempt) {
        av_frame_unref(m_effect.convert_frame);
        m_consumed = 0;
        const int capacity
            = swr_get_out_samples(m_effect.resampler, decoded ? decoded->nb_samples : 0);
        if (capacity == 0)
            return AudioError::None; // nothing to convert, nothing left to drain
        if (capacity < 0)
            break;
        m_effect.convert_frame->format = AV_SAMPLE_FMT_FLT;
        m_effect.convert_frame->sample_rate = m_effect.output_rate;
        av_channel_layout_copy(&m_effect.convert_frame->ch_layout, &stereo);
        m_effect.convert_frame->nb_samples = capacity;
        if (av_frame_get_buffer(m_effect.convert_frame, 0) < 0) {
            error = AudioError::AllocateConversionFrame;
            break;
        }
        const int converted
            = swr_convert_frame(m_effect.resampler, m_effect.convert_frame, decoded);
        if (converted >= 0)
            return AudioError::None;
        // A stream may change its rate or channels part-way: follow it once, then give up.
        if (converted != AVERROR_INPUT_CHANGED || !decoded
            || swr_config_frame(m_effect.resampler, m_effect.convert_frame, decoded) < 0
            || swr_init(m_effect.resampler) < 0)
            break;
    }
    av_frame_unref(m_effect.convert_frame);
    m_consumed = 0;
    qWarning("%s", audio_error_text(error));
    return error;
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
