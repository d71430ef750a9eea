#pragma once

// Why an effect could not be opened or a buffer could not be converted. The engine never throws:
// every failure travels as one of these values and the device stays in a state it can recover from.
enum class AudioError {
    None,
    OpenInput,
    StreamInfo,
    NoAudioStream,
    CodecContext,
    UnsupportedCodec,
    OpenCodec,
    OpenResampler,
    AllocateConversionFrame,
    Resample,
    DecoderThread,
    StreamUnavailable,
    StreamFailed,
    ReadStalled,
    OutputStuck,
};

// Fixed English text of a failure, for the log.
const char *audio_error_text(AudioError error);
