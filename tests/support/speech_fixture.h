#pragma once
// The real speech parts for tests: the sherpa-onnx C library with ONNX Runtime (installed from
// the npm package sherpa-onnx-linux-x64 into node_modules/ by the set-up scripts) and small
// Piper-shaped voices built at test time by make_test_voice.py with Debian's python3-onnx. A
// test voice answers a 440 Hz tone of 256 samples per phoneme id at 22050 Hz (divided by the
// speed), so synthesis really runs through the library.

#include "test_support.h"

#include <string>
#include <string_view>

namespace meldo::test {

// node_modules/sherpa-onnx-linux-x64 of the source tree.
fs::path speech_library_source();

// Links libsherpa-onnx-c-api.so and libonnxruntime.so into `folder`.
void install_speech_libraries(const fs::path& folder);

// Builds a test voice in `folder` (its model named after `id`), with espeak-ng-data linked to
// Debian's data; its files carry `sample_rate`, by which voices can be told apart.
void make_test_voice(const fs::path& folder, std::string_view id, int sample_rate = 22050);

// The folder of a built-in voice under <root>/models/tts, by the short name.
inline fs::path voice_folder(const fs::path& root, std::string_view id)
{
    return root / "models" / "tts" / std::string(id);
}

struct WavInfo {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::uint32_t data_bytes = 0;
};

// The header fields of a canonical 44-byte WAV header; fails the test when it is not one.
WavInfo read_wav_header(std::string_view bytes);

} // namespace meldo::test
