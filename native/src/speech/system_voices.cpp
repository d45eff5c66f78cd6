#include "speech/system_voices.h"
#include "platform/paths.h"

#include "core/text.h"
#include "engine/job.h"
#include "engine/tool_runner.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

namespace meldo {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view kEspeakProgram = "espeak-ng";

    struct NameRow {
        std::string_view system;
        std::string_view shown;
    };

    constexpr NameRow kVoiceNames[] = {
        { "Irina", "Ирина" },
        { "Pavel", "Павел" },
        { "David", "Дэвид" },
        { "Zira", "Зира" },
        { "Russian", "Русский" },
        { "Russian_(Latvia)", "Русский (Латвия)" },
    };

    void erase_all(std::string& text, std::string_view part)
    {
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
            text.erase(at, part.size());
    }

    std::string shown_voice_name(std::string name)
    {
        erase_all(name, "Microsoft ");
        erase_all(name, " Desktop");
        for (const NameRow& row : kVoiceNames) {
            if (name == row.system)
                return std::string(row.shown);
        }
        return name;
    }

    std::string_view gender_word(std::string_view gender)
    {
        return to_lower(gender) == "female" ? "женский" : "мужской";
    }

    std::vector<std::string_view> split_blanks(std::string_view row)
    {
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < row.size()) {
            while (at < row.size() && (row[at] == ' ' || row[at] == '\t'))
                ++at;
            std::size_t end = at;
            while (end < row.size() && row[end] != ' ' && row[end] != '\t')
                ++end;
            if (end > at)
                fields.push_back(row.substr(at, end - at));
            at = end;
        }
        return fields;
    }

    constexpr std::size_t kWavHeaderBytes = 44;

    // espeak-ng writes a WAV file to a stream with its two sizes left as placeholders, since it
    // cannot go back to them: they are put in. False for bytes that are no such file.
    bool finish_streamed_wav(std::string& wav)
    {
        if (wav.size() < kWavHeaderBytes || !wav.starts_with("RIFF")
            || wav.compare(8, 4, "WAVE") != 0 || wav.compare(36, 4, "data") != 0)
            return false;
        auto put_u32 = [&](std::size_t at, std::uint64_t value) {
            for (int i = 0; i < 4; ++i)
                wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        };
        put_u32(4, wav.size() - 8);
        put_u32(40, wav.size() - kWavHeaderBytes);
        return true;
    }

} // namespace

std::optional<Voice> parse_windows_voice(std::string_view line)
{
    line = trim(line);
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos || bar == 0)
        return std::nullopt;
    std::string name(line.substr(0, bar));
    std::string_view gender = line.substr(bar + 1);
    Voice voice;
    voice.id = std::string(kSystemVoicePrefix) + name;
    voice.name
        = shown_voice_name(name) + " (" + std::string(gender_word(gender)) + ", голос системы)";
    return voice;
}

std::optional<Voice> parse_espeak_voice_row(std::string_view row)
{
    // Pty Language Age/Gender VoiceName File [Other languages]; the header row has "Age/Gender"
    // where a voice row has "--/M".
    auto fields = split_blanks(row);
    if (fields.size() < 5)
        return std::nullopt;
    std::string_view code = fields[1];
    std::string_view age_gender = fields[2];
    std::size_t slash = age_gender.rfind('/');
    if (slash == std::string_view::npos || fields[0] == "Pty")
        return std::nullopt;
    std::string_view letter = age_gender.substr(slash + 1);
    std::string_view gender = letter == "F" ? "female" : letter == "M" ? "male" : letter;
    auto voice = parse_windows_voice(std::string(fields[3]) + "|" + std::string(gender));
    if (!voice)
        return std::nullopt;
    voice->id = std::string(kSystemVoicePrefix) + std::string(code);
    return voice;
}

std::vector<Voice> list_system_voices()
{
    std::vector<Voice> voices;
    auto espeak = platform::find_program(kEspeakProgram);
    if (!espeak)
        return voices;
    auto run = run_tool_to_end(*espeak, { "--voices=ru" });
    if (!run)
        return voices;
    std::string listing = decode_utf8_lossy(run->out);
    std::string_view rest = listing;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view row = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        if (auto voice = parse_espeak_voice_row(row))
            voices.push_back(std::move(*voice));
    }
    return voices;
}

int system_voice_rate(float speed)
{
    if (std::isnan(speed))
        return 0;
    float rate = std::round((speed - 1.0f) * 8.0f);
    return static_cast<int>(std::clamp(rate, -8.0f, 8.0f));
}

int system_voice_words_per_minute(int rate)
{
    return static_cast<int>(std::lround(175.0 * std::pow(3.0, rate / 10.0)));
}

Result<double> speak_with_system_voice(
    std::string_view id, std::string_view text, float speed, const SpeechOutput& output)
{
    std::string voice(id.substr(kSystemVoicePrefix.size()));
    // espeak-ng would take a path for a voice name and read that file.
    if (!is_plain_voice_name(voice))
        return Error { refused_voice_message(id) };

    // An output that cannot be written is told in the user's terms, before espeak-ng runs.
    const platform::Placed target = TRY(output.place());

    // The user's own temporary folder, which is always writable and no one else's; the runtime
    // folder may belong to the system.
    auto folder = open_own_temp(temp_folder());
    if (!folder)
        return folder.error();

    // The text goes through a working file of this request's own; what killed runs left in the
    // folder goes first.
    clear_working_files(*folder, { &kSpokenText, 1 });
    auto text_file = platform::WorkingFile::create(*folder, kSpokenText);
    if (!text_file)
        return fail("Не удалось подготовить текст", text_file.error().message);
    if (auto written = text_file->append(text); !written)
        return fail("Не удалось подготовить текст", written.error().message);

    // espeak-ng writes the sound to its standard output and the file is written here, like
    // any other output: espeak-ng ends well even when its own writes into a file failed (a full
    // disk), leaving the file cut short.
    std::string words_per_minute
        = std::to_string(system_voice_words_per_minute(system_voice_rate(speed)));
    Result<platform::FinishedRun> run = Error {};
    if (auto espeak = platform::find_program(kEspeakProgram)) {
        // Run in that folder, espeak-ng reads the text by its name there.
        run = run_tool_to_end(*espeak,
            { "-v", voice, "-s", words_per_minute, "--stdout", "-f",
                text_file->path().filename().string() },
            { {}, folder->fd() });
    } else {
        run = Error { platform::os_cause(ENOENT) };
    }
    if (!run)
        return fail("Не удалось запустить голос системы", run.error().message);
    // A run that was killed (the window closed) may have written half a file.
    if (run->signal)
        return fail("Голос системы не смог озвучить", stopped_by_signal("espeak-ng", run->signal));
    if (run->exit_code != 0 || !finish_streamed_wav(run->out))
        return fail("Голос системы не смог озвучить", trim(decode_utf8_lossy(run->err)));
    if (auto written = platform::write_output_file(target, run->out); !written)
        return output.not_saved(written.error());
    double seconds = static_cast<double>(run->out.size() - kWavHeaderBytes) / 44100.0;
    return std::max(seconds, 0.1);
}

} // namespace meldo
