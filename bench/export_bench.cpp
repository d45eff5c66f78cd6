// Exporting a ten-hour transcript in every format, against writing the same bytes at once.

#include "bench.h"
#include "test_support.h"

#include "export/docx.h"
#include "export/export.h"
#include "export/formats.h"
#include "export/subtitles.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace meldo;
namespace fs = std::filesystem;

namespace {

std::vector<Segment> ten_hours()
{
    const char* phrases[] = {
        "Здравствуйте, сегодня мы обсудим план работ на следующий квартал и бюджет проекта.",
        "Да, согласен, но сначала давайте посмотрим на сроки & риски <по этапам>.",
        "Хорошо.",
        "Мне кажется, что отдел продаж должен получить отчёт до конца недели, иначе мы не успеем.",
    };
    std::vector<Segment> segments;
    segments.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        double start = i * 1.8;
        std::optional<std::uint64_t> speaker = static_cast<std::uint64_t>(1 + (i / 3) % 4);
        std::optional<std::string> name;
        if (*speaker == 2)
            name = "Анна Петровна";
        segments.push_back({ start, start + 1.6, phrases[i % 4], speaker, name });
    }
    return segments;
}

template <class F> double best_of(int runs, F&& body)
{
    double best = 1e9;
    for (int k = 0; k < runs; ++k) {
        auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, bench::seconds_since(start));
    }
    return best;
}

} // namespace

MELDO_BENCH("export: 20,000 phrases in every format")
{
    const meldo::test::TempDir temp;
    const fs::path& dir = temp.path();
    const std::string source = (dir / "совещание.mp3").string();
    const auto segments = ten_hours();
    Settings settings = settings_default();

    std::vector<std::string> paths;
    double export_seconds = best_of(5, [&] {
        auto written = export_transcript(source, segments, { "all" }, settings);
        if (written)
            paths = std::move(written).value();
    });
    if (paths.size() != 7) {
        std::printf("export FAILED\n");
        return;
    }
    std::uintmax_t bytes = 0;
    for (const auto& path : paths)
        bytes += fs::file_size(path);

    const std::string blob(bytes, 'x');
    double write_seconds = best_of(5, [&] { (void)platform::write_file(dir / "blob", blob); });

    std::printf("bytes written      %ju in 7 files\n", bytes);
    std::printf("export (best of 5) %.3f s (goal < 0.25 s)\n", export_seconds);
    std::printf("one write          %.4f s\n", write_seconds);
    std::printf("ratio              %.1f\n", export_seconds / write_seconds);

    // Where the time goes: each document built in memory, without writing.
    std::string xml;
    std::printf("  word xml         %.3f s\n",
        best_of(3, [&] { xml = docx_document_xml(source, segments); }));
    std::printf("  word package     %.3f s\n", best_of(3, [&] { (void)docx_package(xml); }));
    std::printf("  plain + timed    %.3f s\n",
        best_of(3, [&] { (void)plain_text(segments), (void)timed_text(segments); }));
    std::string srt;
    std::printf("  srt              %.3f s\n", best_of(3, [&] { srt = build_srt(segments, 42); }));
    std::printf("  vtt              %.3f s\n", best_of(3, [&] { (void)vtt_from_srt(srt); }));
    std::printf(
        "  print page       %.3f s\n", best_of(3, [&] { (void)print_page(source, segments); }));
    std::printf("  json             %.3f s\n",
        best_of(3, [&] { (void)json_transcript(source, segments); }));
}
