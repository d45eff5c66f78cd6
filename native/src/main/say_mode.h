#pragma once
// The command-line mode that speaks a text into a WAV file:
//   --say [VOICE [FILE [WORDS...]]]
// VOICE defaults to "denis", FILE to "say.wav" (in the current folder); the words are joined by
// one blank. Speaks at normal speed on the calling thread, prints "Готово: 2.4 с звучания ->
// FILE" or "Ошибка: <message>" to standard output and answers the exit code (0 or 1).

#include <string>
#include <vector>

namespace meldo {

inline constexpr const char* kDefaultSayVoice = "denis";
inline constexpr const char* kDefaultSayOutput = "say.wav";

int run_say_mode(const std::vector<std::string>& args);

} // namespace meldo
