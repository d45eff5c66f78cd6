#pragma once
// Synthesised speech as a WAV file: mono 16-bit PCM with a 44-byte header, levelled so that the
// loudest sample reaches 0.95 of full scale (quiet speech raised at most eight times); and the
// file it is written into.

#include "core/result.h"
#include "platform/folder.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace meldo {

// The whole file as bytes. peak = the largest absolute sample (not-a-number ignored); gain =
// min(0.95 / peak, 8) when peak > 0.001, else 1; each sample becomes s x gain clamped to
// -1..1, times 32767, truncated toward zero (not-a-number gives 0).
std::string encode_speech_wav(std::span<const float> samples, std::int32_t sample_rate);

// Speech made: the WAV file's bytes, and how long it plays.
struct SpokenWav {
    std::string bytes;
    double seconds = 0;
};

// The file speech goes into, replaced: one the user names by its path (a link at its name, or on
// the way to it, followed as for any output: platform::place_output), or a name in a folder the
// program holds open (the speech played in the window, in the user's own temporary folder),
// reached through that very folder whatever its path leads to meanwhile.
class SpeechOutput {
public:
    // Not explicit: a path is the common way to name it.
    SpeechOutput(std::filesystem::path path);
    SpeechOutput(platform::Folder folder, std::string_view name);

    // How messages name it.
    const std::filesystem::path& shown() const { return m_shown; }

    // Where it is written, once it is known that it can be written there (platform::
    // check_output_writable), so that a refusal comes before the voice speaks. Fails with
    // "Не удалось сохранить <shown>: <cause>".
    Result<platform::Placed> place() const;

    // "Не удалось сохранить <shown>: <cause>", for a write that failed.
    Error not_saved(const Error& cause) const;

private:
    std::filesystem::path m_shown;
    platform::Folder m_folder; // holds nothing for a file named by its path
};

} // namespace meldo
