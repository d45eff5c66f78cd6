#pragma once
// The system's voices, spoken by espeak-ng: listing its Russian voices and speaking a text with
// one of them into a WAV file (22050 Hz, mono, 16-bit, as espeak-ng makes it on its standard
// output).
//
// espeak-ng is found on PATH each time; without it there are no system voices and speaking
// with one fails to start. It is run by its path with an argument vector, never through a
// shell, on the calling thread, which waits for it without a time limit. Nothing here takes
// the lock of the built-in voices, so a system voice can speak while a built-in one generates,
// and any number of requests can run at once: each has its own text file.

#include "core/result.h"
#include "platform/files.h"
#include "speech/speech_wav.h"
#include "speech/voices.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace meldo {

// The working file of the text a system voice speaks, in the temporary folder.
inline constexpr platform::WorkingName kSpokenText { "say", ".txt" };

// Ids of system voices begin with this, byte for byte: "win:ru", "win:ru-lv".
inline constexpr std::string_view kSystemVoicePrefix = "win:";

// One line "<name>|<gender>": the voice "win:<name>", shown as the name without "Microsoft "
// and " Desktop", translated by the name table, with its gender word and "голос системы":
// "Microsoft Irina Desktop|Female" gives "Ирина (женский, голос системы)". A line without "|",
// or with nothing before it, names no voice.
std::optional<Voice> parse_windows_voice(std::string_view line);

// One row of `espeak-ng --voices=ru`:
//   " 2  ru-lv           --/M      Russian_(Latvia)   zle/ru-LV"
// gives the voice "win:ru-lv", "Русский (Латвия) (мужской, голос системы)": the id carries the
// language code, which -v accepts where it refuses some printed names. The header row and
// rows that do not have these columns name no voice.
std::optional<Voice> parse_espeak_voice_row(std::string_view row);

// The Russian voices espeak-ng lists, in its order; empty without espeak-ng.
std::vector<Voice> list_system_voices();

// The rate of a speed (1 = normal): (speed - 1) x 8 rounded half away from zero, in -8..8
// (not-a-number gives 0). 0.7 -> -2, 1.0 -> 0, 1.1 -> 1, 1.4 -> 3.
int system_voice_rate(float speed);

// espeak-ng's words per minute for a rate: round(175 x 3^(rate / 10)); 0 -> 175, 3 -> 243.
int system_voice_words_per_minute(int rate);

// Speaks the (already checked and trimmed) text with the voice `id` ("win:" and a language
// code) into `output`, written as platform::write_output_file writes (a file there the user
// made read-only is kept, and told before espeak-ng runs; a full disk keeps the old file);
// answers the seconds of speech, at least 0.1. The text goes through a working file of its own
// in the temporary folder (created when missing; see platform::WorkingFile), removed at the end;
// the working files that killed runs left there go first. espeak-ng is listed in the job table,
// so that the window's close ends it; it then leaves no file.
// Failures: "Не найден голос: <id>" for a name that is no plain name (see is_plain_voice_name),
// "Не удалось подготовить текст: <os text>", "Не удалось запустить голос системы: <os text>",
// "Голос системы не смог озвучить: <espeak-ng's error output>", "Не удалось сохранить
// <output>: <os text>".
Result<double> speak_with_system_voice(
    std::string_view id, std::string_view text, float speed, const SpeechOutput& output);

} // namespace meldo
