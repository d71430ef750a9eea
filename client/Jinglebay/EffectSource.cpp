#include "EffectSource.h"

#include "EffectHandOver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Rates and channel counts beyond these are no sound anyone made: the file is refused, and a
// frame that claims such a rate is dropped.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 768000;
constexpr int kMaxInputChannels = 64;
// A decoded frame is converted this much at a time, however long the decoder made it (a FLAC
// frame holds up to 65535 samples, a WAV packet at 4 kHz over a second): what is converted and
// not yet copied out stays small, and a valid file plays whole.
constexpr double kPieceSeconds = 0.1;
// A piece converts to about kPieceSeconds and the resampler's delay; more is a resampler gone
// wrong, not a file.
constexpr int kMaxConvertedSeconds = 1;
// A packet the decoder rejects is dropped and decoding goes on with the next ones; the count only
// stops a decoder that fails in place.
constexpr int kMaxFailuresInARow = 4096;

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

// The demuxer, decoder and resampler with their packet and frames: the decoded frame not yet
// converted whole, and the converted piece not yet copied out whole.
struct EffectSource::Opened {
    AVFormatContext *format_ctx = nullptr;
    AVStream *audio_stream = nullptr;
    AVCodecContext *codec_ctx = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *decoded_frame = nullptr;
    AVFrame *piece_frame = nullptr; // a part of decoded_frame, its buffers shared
    AVFrame *convert_frame = nullptr;
    int output_rate = 44100; // the rate the resampler produces
    bool holds_decoded = false; // decoded_frame has samples not converted yet
    int decoded_from = 0; // the first of them
    int converted_left = 0; // frames of convert_frame not copied yet
    int converted_from = 0; // the first of them
    int failures = 0; // in a row

    Opened() = default;
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened();

    AudioError open(const QByteArray &path, int rate);
    enum class Step { Converted, Failed, Ended };
    // The next piece converted into convert_frame, a failure to skip, or the end.
    Step decode_next();
    bool feed_decoder();
    // Whether a frame the decoder returned can be converted: a rate and a sample count it could
    // hold. Lays the channels out in the usual order where the decoder did not say.
    bool usable(AVFrame *decoded) const;
    // The next piece of decoded_frame converted; the frame is let go of once all of it is.
    AudioError convert_piece();
    AudioError convert(AVFrame *decoded);
};

EffectSource::EffectSource() = default;
EffectSource::~EffectSource() = default;

AudioError EffectSource::open(const QByteArray &path, int output_rate, Cancelled cancelled)
{
    m_cancelled = std::move(cancelled);
    m_opened = std::make_unique<Opened>();
    Opened &opened = *m_opened;
    opened.format_ctx = avformat_alloc_context();
    if (!opened.format_ctx)
        return AudioError::OpenInput;
    // A read that blocks (a slow disk, a network folder) gives way to a cancel too.
    opened.format_ctx->interrupt_callback.callback = [](void *source) {
        const auto *self = static_cast<EffectSource *>(source);
        return self->m_cancelled && self->m_cancelled() ? 1 : 0;
    };
    opened.format_ctx->interrupt_callback.opaque = this;
    return opened.open(path, output_rate);
}

bool EffectSource::decode_into(DecodedEffect *effect, quint64 until)
{
    Opened &opened = *m_opened;
    const quint64 ring = effect->frames();
    quint64 decoded = effect->decoded.load(std::memory_order_relaxed);
    for (;;) {
        if (opened.converted_left > 0) {
            const quint64 released = effect->released.load(std::memory_order_acquire);
            const quint64 limit = std::min(until, released + ring - effect->keep_behind);
            if (decoded >= limit)
                return false;
            const auto *from = reinterpret_cast<const float *>(opened.convert_frame->data[0])
                + static_cast<ptrdiff_t>(opened.converted_from) * 2;
            const quint64 at = decoded % ring;
            const quint64 count = std::min<quint64>(
                { limit - decoded, static_cast<quint64>(opened.converted_left), ring - at });
            std::memcpy(effect->samples.data() + at * 2, from, count * 2 * sizeof(float));
            decoded += count;
            effect->decoded.store(decoded, std::memory_order_release);
            opened.converted_left -= static_cast<int>(count);
            opened.converted_from += static_cast<int>(count);
            continue;
        }
        if (decoded >= until || effect->cancelled.load(std::memory_order_acquire)
            || (m_cancelled && m_cancelled()))
            return false;
        const Opened::Step step = opened.decode_next();
        if (step == Opened::Step::Converted) {
            opened.failures = 0;
            opened.converted_left = opened.convert_frame->nb_samples;
            opened.converted_from = 0;
            continue;
        }
        if (step == Opened::Step::Failed && ++opened.failures < kMaxFailuresInARow)
            continue;
        effect->complete.store(true, std::memory_order_release);
        return true;
    }
}

EffectSource::Opened::~Opened()
{
    if (format_ctx)
        avformat_close_input(&format_ctx);
    swr_free(&resampler);
    av_frame_free(&convert_frame);
    av_frame_free(&piece_frame);
    av_frame_free(&decoded_frame);
    avcodec_free_context(&codec_ctx);
    av_packet_free(&packet);
}

AudioError EffectSource::Opened::open(const QByteArray &path, int rate)
{
    if (avformat_open_input(&format_ctx, path.constData(), nullptr, nullptr) < 0)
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
    if (codec->sample_rate < kMinInputRate || codec->sample_rate > kMaxInputRate
        || codec->ch_layout.nb_channels <= 0 || codec->ch_layout.nb_channels > kMaxInputChannels)
        return AudioError::UnsupportedCodec;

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
    piece_frame = av_frame_alloc();
    convert_frame = av_frame_alloc();
    if (!packet || !decoded_frame || !piece_frame || !convert_frame)
        return AudioError::AllocateConversionFrame;
    return AudioError::None;
}

EffectSource::Opened::Step EffectSource::Opened::decode_next()
{
    for (;;) {
        if (holds_decoded)
            return convert_piece() == AudioError::None ? Step::Converted : Step::Failed;
        const int received = avcodec_receive_frame(codec_ctx, decoded_frame);
        if (received == 0) {
            if (!usable(decoded_frame)) {
                av_frame_unref(decoded_frame);
                qWarning("%s", audio_error_text(AudioError::Resample));
                return Step::Failed;
            }
            holds_decoded = decoded_frame->nb_samples > 0;
            decoded_from = 0;
            if (!holds_decoded)
                av_frame_unref(decoded_frame);
            continue;
        }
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

bool EffectSource::Opened::feed_decoder()
{
    for (;;) {
        if (av_read_frame(format_ctx, packet) < 0) {
            // End of input, a read error or a cancel: the decoder hands out what it still holds.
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

bool EffectSource::Opened::usable(AVFrame *decoded) const
{
    use_default_order(&decoded->ch_layout);
    return decoded->sample_rate >= kMinInputRate && decoded->sample_rate <= kMaxInputRate
        && decoded->nb_samples >= 0 && decoded->ch_layout.nb_channels > 0
        && decoded->ch_layout.nb_channels <= kMaxInputChannels;
}

AudioError EffectSource::Opened::convert_piece()
{
    const int left = decoded_frame->nb_samples - decoded_from;
    const int count = std::min(
        left, std::max(1, static_cast<int>(decoded_frame->sample_rate * kPieceSeconds)));
    AudioError error = AudioError::Resample;
    if (av_frame_ref(piece_frame, decoded_frame) >= 0) {
        // The piece starts decoded_from samples into each plane (planar) or into the one
        // interleaved plane.
        const auto format = static_cast<AVSampleFormat>(decoded_frame->format);
        const int channels = decoded_frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const ptrdiff_t skip = static_cast<ptrdiff_t>(decoded_from)
            * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
        for (int plane = 0; plane < (planar ? channels : 1); ++plane)
            piece_frame->extended_data[plane] += skip;
        for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane)
            piece_frame->data[plane] = plane < (planar ? channels : 1)
                ? piece_frame->extended_data[plane]
                : nullptr;
        piece_frame->nb_samples = count;
        error = convert(piece_frame);
    }
    av_frame_unref(piece_frame);
    decoded_from += count;
    if (error != AudioError::None || decoded_from >= decoded_frame->nb_samples) {
        // A piece that fails costs the rest of its frame, as a frame that fails did.
        av_frame_unref(decoded_frame);
        holds_decoded = false;
    }
    return error;
}

AudioError EffectSource::Opened::convert(AVFrame *decoded)
{
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AudioError error = AudioError::Resample;
    for (int attempt = 0; attempt < 2; ++attempt) {
        av_frame_unref(convert_frame);
        const int capacity = swr_get_out_samples(resampler, decoded ? decoded->nb_samples : 0);
        if (capacity == 0)
            return AudioError::None; // nothing to convert, nothing left to drain
        if (capacity < 0 || capacity > output_rate * kMaxConvertedSeconds)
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
