/*
 * Turns each failure value into a fixed English message for the log. None has no text, so it
 * yields an empty string rather than null. Every returned pointer is a string literal with static
 * storage, so callers may keep it and never free it.
 */
#include "AudioError.h"

const char *audio_error_text(AudioError error)
{
    // Each enumerator has its own case and there is no default label, so a value missing here
    // falls through to the empty text below.
    switch (error) {
    case AudioError::None:
        return "";
    case AudioError::OpenInput:
        return "Unable to open audio file (File doesn't exist or unhandle format)";
    case AudioError::StreamInfo:
        return "Unable to get stream info";
    case AudioError::NoAudioStream:
        return "File does not have any audio streams";
    case AudioError::CodecContext:
        return "Failed to get codec context";
    case AudioError::UnsupportedCodec:
        return "Unsupported audio stream";
    case AudioError::OpenCodec:
        return "Unable to open the codec";
    case AudioError::OpenResampler:
        return "Unable to open the resample context";
    case AudioError::AllocateConversionFrame:
        return "Unable to allocate conversion frame";
    case AudioError::Resample:
        return "Unable to resample audio into 16bit PCM data";
    case AudioError::DecoderThread:
        return "Unable to start a thread to decode the audio file";
    case AudioError::StreamUnavailable:
        return "Unable to open the output stream";
    case AudioError::StreamFailed:
        return "The output stream failed while playing";
    case AudioError::ReadStalled:
        return "The audio file stopped delivering";
    case AudioError::OutputStuck:
        return "The output device stopped answering";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it gets the same empty text as None.
    return "";
}
