// The decoding half of QDirectSoundDevice: an effect decoded whole, ahead of playing, into
// interleaved float stereo at the device's rate, and handed to the callback.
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

// An opened effect: its demuxer, decoder and resampler with their packet and frames.
struct OpenedEffect {
    AVFormatContext *format_ctx = nullptr;
    AVStream *audio_stream = nullptr;
    AVCodecContext *codec_ctx = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *decoded_frame = nullptr;
    AVFrame *convert_frame = nullptr;
    int output_rate = 44100; // the rate the resampler produces
    OpenedEffect() = default;
    OpenedEffect(const OpenedEffect &) = delete;
    OpenedEffect &operator=(const OpenedEffect &) = delete;
    ~OpenedEffect() { reset(); }
    void reset(); // frees everything it holds

    AudioError open(const QByteArray &path, int rate);
    enum class Step { Converted, Failed, Ended };
    // The next frame converted into convert_frame, a failure to skip, or the end.
    Step decode_next();
    bool feed_decoder();
    AudioError convert(AVFrame *decoded);
};

} // namespace

AudioError QDirectSoundDevice::open_audio(const QByteArray &path, const QString &md5)
{
    auto effect = std::make_unique<DecodedEffect>();
    const AudioError error = decode_effect(path, static_cast<int>(m_rate.load()), effect.get());
    const std::lock_guard guard(m_mutex);
    if (error == AudioError::None)
        install_locked(std::move(effect), md5);
    else
        close_audio();
    return error;
}

AudioError QDirectSoundDevice::decode_effect(
    const QByteArray &path, int output_rate, DecodedEffect *decoded)
{
    OpenedEffect effect;
    const AudioError error = effect.open(path, output_rate);
    if (error != AudioError::None)
        return error;
    // Room for the whole effect at once when the file says how long it is.
    const AVStream *stream = effect.audio_stream;
    if (stream->duration > 0 && stream->time_base.den > 0)
        decoded->samples.reserve(static_cast<size_t>(2.0
            * (av_q2d(stream->time_base) * static_cast<double>(stream->duration) + 0.1)
            * output_rate));

    // A packet the decoder rejects is dropped and decoding goes on with the next ones, so a
    // damaged spot costs that packet and no silence. Each failure reads on, so a file of nothing
    // but bad packets still comes to its end; the count only stops a decoder that fails in place.
    constexpr int max_failures_in_a_row = 4096;
    int failures = 0;
    for (;;) {
        const OpenedEffect::Step step = effect.decode_next();
        if (step == OpenedEffect::Step::Ended)
            break;
        if (step == OpenedEffect::Step::Failed) {
            if (++failures >= max_failures_in_a_row)
                break;
            continue;
        }
        failures = 0;
        const auto *samples = reinterpret_cast<const float *>(effect.convert_frame->data[0]);
        decoded->samples.insert(decoded->samples.end(), samples,
            samples + static_cast<ptrdiff_t>(effect.convert_frame->nb_samples) * 2);
        av_frame_unref(effect.convert_frame);
    }
    return AudioError::None;
}

void OpenedEffect::reset()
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

AudioError OpenedEffect::open(const QByteArray &path, int rate)
{
    format_ctx = avformat_alloc_context();
    if (!format_ctx || avformat_open_input(&format_ctx, path.constData(), nullptr, nullptr) < 0)
        return AudioError::OpenInput;
    if (avformat_find_stream_info(format_ctx, nullptr) < 0)
        return AudioError::StreamInfo;

    for (unsigned i = 0; i < format_ctx->nb_streams && !audio_stream; ++i) {
        if (format_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio_stream = format_ctx->streams[i];
    }
    if (!audio_stream)
        return AudioError::NoAudioStream;

    AVCodecContext *codec = codec_ctx = avcodec_alloc_context3(nullptr);
    if (!codec || avcodec_parameters_to_context(codec, audio_stream->codecpar) < 0)
        return AudioError::CodecContext;
    codec->pkt_timebase = audio_stream->time_base;
    const AVCodec *decoder = avcodec_find_decoder(codec->codec_id);
    if (!decoder)
        return AudioError::UnsupportedCodec;
    if (avcodec_open2(codec, decoder, nullptr) < 0)
        return AudioError::OpenCodec;

    use_default_order(&codec->ch_layout);
    output_rate = rate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    resampler = swr_alloc();
    if (!resampler)
        return AudioError::OpenResampler;
    av_opt_set_sample_fmt(resampler, "in_sample_fmt", codec->sample_fmt, 0);
    av_opt_set_int(resampler, "in_sample_rate", codec->sample_rate, 0);
    av_opt_set_chlayout(resampler, "in_chlayout", &codec->ch_layout, 0);
    av_opt_set_sample_fmt(resampler, "out_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
    av_opt_set_int(resampler, "out_sample_rate", rate, 0);
    av_opt_set_chlayout(resampler, "out_chlayout", &stereo, 0);
    if (swr_init(resampler) < 0)
        return AudioError::OpenResampler;

    packet = av_packet_alloc();
    decoded_frame = av_frame_alloc();
    convert_frame = av_frame_alloc();
    if (!packet || !decoded_frame || !convert_frame)
        return AudioError::AllocateConversionFrame;
    return AudioError::None;
}

void QDirectSoundDevice::install_locked(std::unique_ptr<DecodedEffect> effect, const QString &md5)
{
    // The digest is in place before the callback can see the effect, so an effect that ends
    // within its first buffer is reported under its own name.
    m_md5 = md5;
    m_md5_serial = m_handover.publish(std::move(effect));
}

void QDirectSoundDevice::close_audio()
{
    m_handover.set_state(Closed);
    m_md5.clear();
    m_md5_serial = 0;
    m_handover.free_retired();
}

OpenedEffect::Step OpenedEffect::decode_next()
{
    for (;;) {
        const int received = avcodec_receive_frame(codec_ctx, decoded_frame);
        if (received == 0)
            return convert(decoded_frame) == AudioError::None ? Step::Converted : Step::Failed;
        if (received == AVERROR(EAGAIN)) {
            if (!feed_decoder())
                return Step::Failed;
            continue;
        }
        if (received == AVERROR_EOF) {
            // The decoder is drained; what the resampler still holds is the effect's last samples.
            if (convert(nullptr) != AudioError::None)
                return Step::Ended;
            return convert_frame->nb_samples > 0 ? Step::Converted : Step::Ended;
        }
        return Step::Failed;
    }
}

bool OpenedEffect::feed_decoder()
{
    for (;;) {
        if (av_read_frame(format_ctx, packet) < 0) {
            // End of input, or a read error: the decoder hands out what it still holds.
            avcodec_send_packet(codec_ctx, nullptr);
            return true;
        }
        if (packet->stream_index != audio_stream->index) {
            av_packet_unref(packet);
            continue;
        }
        const int sent = avcodec_send_packet(codec_ctx, packet);
        av_packet_unref(packet);
        return sent >= 0;
    }
}

AudioError OpenedEffect::convert(AVFrame *decoded)
{
    if (decoded)
        use_default_order(&decoded->ch_layout);
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AudioError error = AudioError::Resample;
    for (int attempt = 0; attempt < 2; ++attempt) {
        av_frame_unref(convert_frame);
        const int capacity = swr_get_out_samples(resampler, decoded ? decoded->nb_samples : 0);
        if (capacity == 0)
            return AudioError::None; // nothing to convert, nothing left to drain
        if (capacity < 0)
            break;
        convert_frame->format = AV_SAMPLE_FMT_FLT;
        convert_frame->sample_rate = output_rate;
        av_channel_layout_copy(&convert_frame->ch_layout, &stereo);
        convert_frame->nb_samples = capacity;
        if (av_frame_get_buffer(convert_frame, 0) < 0) {
            error = AudioError::AllocateConversionFrame;
            break;
        }
        const int converted = swr_convert_frame(resampler, convert_frame, decoded);
        if (converted >= 0)
            return AudioError::None;
        // A stream may change its rate or channels part-way: follow it once, then give up.
        if (converted != AVERROR_INPUT_CHANGED || !decoded
            || swr_config_frame(resampler, convert_frame, decoded) < 0 || swr_init(resampler) < 0)
            break;
    }
    av_frame_unref(convert_frame);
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
