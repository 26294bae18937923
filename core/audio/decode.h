#pragma once
// Decoding a delivery source (WAV, AIFF, FLAC, MP3 and the other formats libsndfile reads)
// into an audio buffer of 32-bit floats. Integer samples are divided by 2^(bits−1).

#include <filesystem>

#include "core/audio/audio_buffer.h"

namespace vellora {

// The whole file as float samples, with its channel count, rate and (for integer PCM) bit
// depth. Errors: "opening <path>" over the system's error; "<path> isn't an audio file
// Vellora can read (<reason>)"; "<path>: unknown sample rate"; "<path>: no channels";
// the decoder's message for a failure while reading.
AudioBuffer decode_audio(const std::filesystem::path& path);

// Whether `decode_audio` could read the file: it is opened and its header checked, nothing
// decoded. Throws the same errors as `decode_audio` does before it reads any sample.
void check_audio_readable(const std::filesystem::path& path);

}  // namespace vellora
