#include "export/export.h"

#include "core/text.h"
#include "export/docx.h"
#include "export/formats.h"
#include "export/naming.h"
#include "export/subtitles.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace meldo {

namespace {

    constexpr std::string_view kBom = "\xEF\xBB\xBF";

    Error save_error(const std::filesystem::path& path, const Error& cause)
    {
        return fail("Не удалось сохранить " + platform::display_text(path), cause.message);
    }

    // The files of a transcript in the order they are written, with the format key that selects
    // each ("all" selects every one).
    enum class Body { Word, Plain, Timed, Srt, Vtt, PrintPage, Json };
    struct Output {
        std::string_view key;
        std::string_view label;
        std::string_view extension;
        Body body;
    };
    constexpr Output kOutputs[] = {
        { "docx", "расшифровка", "docx", Body::Word },
        { "txt", "расшифровка", "txt", Body::Plain },
        { "txt", "расшифровка с таймкодами", "txt", Body::Timed },
        { "srt", "субтитры", "srt", Body::Srt },
        { "srt", "субтитры", "vtt", Body::Vtt },
        { "pdf", "расшифровка для печати", "html", Body::PrintPage },
        { "json", "расшифровка", "json", Body::Json },
    };

    Result<void> write_output(const Output& output, const std::filesystem::path& path,
        std::string_view source_path, const std::vector<Segment>& segments,
        const Settings& settings)
    {
        switch (output.body) {
        case Body::Word:
            return write_docx(path, source_path, segments);
        case Body::Plain:
            return write_text_file(path, plain_text(segments));
        case Body::Timed:
            return write_text_file(path, timed_text(segments));
        case Body::Srt:
            return write_text_file(path, build_srt(segments, clamped_sub_line(settings)));
        case Body::Vtt:
            return write_text_file(
                path, vtt_from_srt(build_srt(segments, clamped_sub_line(settings))));
        case Body::PrintPage:
            return write_text_file(path, print_page(source_path, segments));
        case Body::Json:
            if (auto r = platform::write_output_file(path, json_transcript(source_path, segments));
                !r)
                return save_error(path, r.error());
            return {};
        }
        return {};
    }

} // namespace

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text)
{
    std::string bytes;
    bytes.reserve(kBom.size() + text.size());
    bytes += kBom;
    bytes += text;
    if (auto written = platform::write_output_file(path, bytes); !written)
        return save_error(path, written.error());
    return {};
}

Result<std::vector<std::string>> export_transcript(std::string_view source_path,
    const std::vector<Segment>& segments, const std::vector<std::string>& format_keys,
    const Settings& settings)
{
    std::vector<std::pair<const Output*, std::filesystem::path>> chosen;
    for (const Output& output : kOutputs) {
        bool wanted = std::any_of(format_keys.begin(), format_keys.end(),
            [&](const std::string& k) { return k == output.key || k == "all"; });
        if (wanted)
            chosen.emplace_back(
                &output, output_path(source_path, output.label, output.extension, settings));
    }
    // A path the system cannot take fails the export before anything is written, rather than
    // half-way through it.
    for (const auto& [output, path] : chosen) {
        if (platform::path_bytes(path).size() > platform::kMaxPathBytes)
            return save_error(path, Error { platform::os_cause(ENAMETOOLONG) });
        if (platform::is_same_file(path, std::filesystem::path(source_path)))
            return save_error(path, Error { std::string(kOutputIsSource) });
    }
    std::vector<std::string> written;
    for (const auto& [output, path] : chosen) {
        TRY(write_output(*output, path, source_path, segments, settings));
        written.push_back(platform::display_text(path));
    }
    return written;
}

} // namespace meldo
