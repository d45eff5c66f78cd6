#include "speech/speech_request.h"
#include "platform/paths.h"

#include "core/text.h"
#include "platform/files.h"
#include "runtime/runtime_paths.h"
#include "speech/speak.h"

#include <array>
#include <system_error>

namespace meldo {

namespace fs = std::filesystem;

namespace {

    // A few seconds of speech are hundreds of kilobytes, each written as a number.
    std::string byte_list(std::string_view bytes)
    {
        static const auto numbers = [] {
            std::array<std::string, 256> table;
            for (int value = 0; value < 256; ++value)
                table[value] = std::to_string(value);
            return table;
        }();
        std::string out;
        out.reserve(2 + bytes.size() * 4);
        out.push_back('[');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i)
                out.push_back(',');
            out.append(numbers[static_cast<unsigned char>(bytes[i])]);
        }
        out.push_back(']');
        return out;
    }

} // namespace

Result<SpeechResult> run_speech_request(const SpeechRequest& request)
{
    RuntimePaths paths = runtime_paths();
    // Speech to be played goes into the user's own temporary folder, is written through the
    // folder that was checked, and is read back from it.
    platform::Folder tmp;
    if (!request.save_to)
        tmp = TRY(open_own_temp(paths.tmp));
    const SpeechOutput output = request.save_to ? SpeechOutput(fs::path(*request.save_to))
                                                : SpeechOutput(tmp, kSpeechFileName);
    double seconds = TRY(
        speak(paths.root, paths.sherpa_bin, request.voice, request.text, request.speed, output));

    SpeechResult result;
    result.path = platform::display_text(output.shown());
    result.saved = request.save_to.has_value();
    result.seconds = seconds;
    if (!result.saved) {
        if (auto bytes = platform::read_file(tmp, kSpeechFileName))
            result.wav = std::move(*bytes);
    }
    return result;
}

std::uint64_t clear_played_speech(const platform::Folder& tmp)
{
    const platform::WorkingName being_written[] = { { kSpeechFileName, ".tmp" } };
    return platform::remove_unheld_file(tmp, kSpeechFileName)
        + platform::remove_unheld_working_files(tmp, being_written);
}

void write_json(json::Writer& out, const SpeechResult& result)
{
    out.begin_object();
    out.key("path").string(result.path);
    out.key("saved").boolean(result.saved);
    out.key("seconds").number(result.seconds);
    out.key("wav").raw(byte_list(result.wav));
    out.end_object();
}

} // namespace meldo
