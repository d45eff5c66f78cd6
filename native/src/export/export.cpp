#include "export/export.h"

#include "core/text.h"
#include "export/docx.h"
#include "export/formats.h"
#include "export/subtitles.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <functional>

namespace meldo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error save_error(const std::filesystem::path& path, const Error& cause)
{
    return fail("Не удалось сохранить " + platform::display_text(path), cause.message);
}

class Export {
public:
    Export(std::string_view source_path, const Settings& settings)
        : m_source(source_path), m_settings(settings)
    {
    }

    // Writes one file through `write` and records its path.
    Result<void> file(std::string_view label, std::string_view extension,
                      const std::function<Result<void>(const std::filesystem::path&)>& write)
    {
        auto path = output_path(m_source, label, extension, m_settings);
        if (auto written = write(path); !written)
            return written;
        m_written.push_back(platform::display_text(path));
        return {};
    }

    Result<void> text_file(std::string_view label, std::string_view extension,
                           const std::string& text)
    {
        return file(label, extension,
                    [&](const std::filesystem::path& path) { return write_text_file(path, text); });
    }

    std::vector<std::string> take() { return std::move(m_written); }

private:
    std::string_view m_source;
    const Settings& m_settings;
    std::vector<std::string> m_written;
};

} // namespace

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text)
{
    std::string bytes;
    bytes.reserve(kBom.size() + text.size());
    bytes += kBom;
    bytes += text;
    if (auto written = platform::write_file(path, bytes); !written)
        return save_error(path, written.error());
    return {};
}

Result<std::vector<std::string>> export_transcript(std::string_view source_path,
                                                   const std::vector<Segment>& segments,
                                                   const std::vector<std::string>& format_keys,
                                                   const Settings& settings)
{
    auto wants = [&](std::string_view key) {
        return std::any_of(format_keys.begin(), format_keys.end(),
                           [&](const std::string& k) { return k == key || k == "all"; });
    };
    Export out(source_path, settings);

    if (wants("docx")) {
        TRY(out.file("расшифровка", "docx", [&](const std::filesystem::path& path) {
            return write_docx(path, source_path, segments);
        }));
    }
    if (wants("txt")) {
        TRY(out.text_file("расшифровка", "txt", plain_text(segments)));
        TRY(out.text_file("расшифровка с таймкодами", "txt", timed_text(segments)));
    }
    if (wants("srt")) {
        std::string srt = build_srt(segments, clamped_sub_line(settings));
        TRY(out.text_file("субтитры", "srt", srt));
        TRY(out.text_file("субтитры", "vtt", vtt_from_srt(srt)));
    }
    if (wants("pdf"))
        TRY(out.text_file("расшифровка для печати", "html", print_page(source_path, segments)));
    if (wants("json")) {
        std::string text = json_transcript(source_path, segments);
        TRY(out.file("расшифровка", "json", [&](const std::filesystem::path& path) {
            if (auto r = platform::write_file(path, text); !r)
                return Result<void>(save_error(path, r.error()));
            return Result<void>();
        }));
    }
    return out.take();
}

} // namespace meldo
