#include "speech/voice_list.h"

#include "core/json.h"
#include "speech/system_voices.h"

namespace meldo {

namespace fs = std::filesystem;

std::vector<Voice> list_voices(const fs::path& root)
{
    std::vector<Voice> voices = builtin_voices(root);
    for (Voice& voice : list_system_voices())
        voices.push_back(std::move(voice));
    return voices;
}

std::string voices_to_json(const std::vector<Voice>& voices)
{
    json::Writer out;
    out.begin_array();
    for (const Voice& voice : voices) {
        out.begin_object();
        out.key("id").string(voice.id);
        out.key("name").string(voice.name);
        out.end_object();
    }
    out.end_array();
    return out.take();
}

} // namespace meldo
