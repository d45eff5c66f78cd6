#pragma once
// The window's speech request: speak a text into the file the user chose, or into ozvuchka.wav
// in the temporary folder and hand the bytes back for the page to play.

#include "core/json.h"
#include "core/result.h"
#include "platform/folder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace meldo {

inline constexpr std::string_view kSpeechFileName = "ozvuchka.wav";

struct SpeechRequest {
    std::string voice;
    std::string text;
    float speed = 1.0f;
    std::optional<std::string> save_to; // the file to write; none: ozvuchka.wav to play
};

struct SpeechResult {
    std::string path; // the WAV written
    bool saved = false; // a file was chosen
    double seconds = 0; // length of the speech
    std::string wav; // without a chosen file, the file's bytes; empty when unreadable
};

// Resolves the runtime folders, opens the user's own temporary folder when no file was chosen
// ("Не удалось создать временную папку: <cause>"), speaks, and reads the file back when it is to
// be played. Fails with the speaking's message unchanged.
Result<SpeechResult> run_speech_request(const SpeechRequest& request);

// For "clear_temp": removes the speech played last, ozvuchka.wav in the user's own temporary
// folder `tmp`, unless a living process holds it, and what killed runs left while writing it;
// answers how many files went.
std::uint64_t clear_played_speech(const platform::Folder& tmp);

// {"path":…,"saved":…,"seconds":…,"wav":[82,73,70,70,…]}, keys in this order.
void write_json(json::Writer& out, const SpeechResult& result);

} // namespace meldo
