#pragma once
// The voices a user can choose from: the built-in neural voices whose folders lie in the
// runtime folder, then the system's Russian voices (espeak-ng). Nothing is cached: every
// listing looks at the folders and asks espeak-ng afresh. Any thread may call these.

#include "speech/voices.h"

#include <filesystem>
#include <string>
#include <vector>

namespace meldo {

// The built-in voices, then the system voices in the order espeak-ng lists them. Never fails:
// a missing runtime folder or a missing espeak-ng only leaves voices out.
std::vector<Voice> list_voices(const std::filesystem::path& root);

// [{"id":"dmitri","name":"Дмитрий (мужской)"}], compact; an empty list is [].
std::string voices_to_json(const std::vector<Voice>& voices);

} // namespace meldo
