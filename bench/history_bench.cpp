// The archive at its largest: 300 entries of 2,000 phrases each. The first listing in a process
// (cold) reads and checks every file; later ones (warm) read only what changed, here nothing,
// and the history screen's command answers with them. A search that finds nothing visits every
// file, and is set against grep over the folder.

#include "bench.h"
#include "test_support.h"

#include "commands/dispatcher.h"
#include "history/history.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace meldo;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 300;
constexpr int kPhrases = 2000;

const char* const kWords[] = {
    "привет",
    "город",
    "мирный",
    "сегодня",
    "встреча",
    "договор",
    "проект",
    "нужно",
    "сделать",
    "Москва",
    "завтра",
    "утром",
    "вопрос",
    "ответ",
    "давайте",
    "обсудим",
    "бюджет",
    "отчёт",
    "клиент",
    "система",
    "работает",
    "хорошо",
    "конечно",
    "потом",
    "сначала",
    "Анна",
    "Иван",
    "время",
    "деньги",
    "документ",
    "подпись",
    "неделя",
    "месяц",
    "план",
    "задача",
    "срок",
    "the",
    "meeting",
    "okay",
    "2024",
    "15",
    "процентов",
    "рублей",
    "Петербург",
    "команда",
};

std::string make_phrase(std::mt19937& random)
{
    std::uniform_int_distribution<int> count(5, 14);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string text;
    for (int i = count(random); i > 0; --i) {
        if (!text.empty())
            text += ' ';
        text += kWords[pick(random)];
    }
    text += '.';
    return text;
}

// Fills a fresh archive under the settings folder `base`.
void fill_archive(const fs::path& base)
{
    ::setenv("APPDATA", base.c_str(), 1);
    fs::create_directories(history_dir());
    std::mt19937 random(7);
    for (int e = 0; e < kEntries; ++e) {
        Entry entry;
        entry.at = 1700000000 + static_cast<std::uint64_t>(e) * 60;
        entry.id = std::to_string(entry.at) + "-" + std::to_string(kPhrases);
        entry.name = "встреча-" + std::to_string(e) + ".mp3";
        entry.path = "/home/user/Записи/" + entry.name;
        entry.duration = kPhrases * 3.1;
        entry.elapsed = 120.5;
        entry.outputs = { "/home/user/Записи/встреча.docx" };
        for (int p = 0; p < kPhrases; ++p) {
            double start = p * 3.1;
            entry.segments.push_back({ start, start + 2.7, make_phrase(random),
                std::optional<std::uint64_t>(p % 3 + 1), std::nullopt });
        }
        std::ofstream(history_dir() / (entry.id + ".json"), std::ios::binary) << to_json(entry);
    }
}

std::uintmax_t folder_bytes(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& item : fs::directory_iterator(folder))
        bytes += item.file_size();
    return bytes;
}

// Processor seconds of every thread of the process so far: on a busy machine a better guide
// than the clock to what the work costs.
double processor_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double seconds = 1e9; // by the clock
    double processor = 1e9; // summed over threads
};

template <class F> Timing best_of(int runs, F&& body)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        double processor_start = processor_seconds();
        body();
        best.seconds = std::min(best.seconds, bench::seconds_since(start));
        best.processor = std::min(best.processor, processor_seconds() - processor_start);
    }
    return best;
}

} // namespace

MELDO_BENCH("history: list and search 300 entries of 2,000 phrases")
{
    const test::TempDir temp;
    const fs::path& base = temp.path();
    fill_archive(base);
    std::printf("archive        %d files, %.1f MB\n", kEntries,
        static_cast<double>(folder_bytes(history_dir())) / 1e6);

    // Listing an archive folder that is not there forgets what listing kept.
    auto forget_listing = [&] {
        ::setenv("APPDATA", (base / "elsewhere").c_str(), 1);
        (void)list_entries();
        ::setenv("APPDATA", base.c_str(), 1);
    };
    std::size_t listed = 0;
    auto cold = best_of(3, [&] {
        forget_listing();
        listed = list_entries().size();
    });
    std::printf("list, cold     %.3f s, processor %.3f s (%zu items)\n", cold.seconds,
        cold.processor, listed);
    auto warm = best_of(5, [&] { listed = list_entries().size(); });
    std::printf("list, warm     %.4f s, processor %.4f s (%zu items)\n", warm.seconds,
        warm.processor, listed);
    commands::Dispatcher dispatcher { [](std::string_view, std::string) {} };
    std::size_t answer_bytes = 0;
    auto answer = [&](std::string text, commands::Delivered) { answer_bytes = text.size(); };
    auto command = best_of(5, [&] {
        dispatcher.invoke_handler(
            { "history_list", json::Document(), std::nullopt }, { "main", answer, answer });
    });
    std::printf("history_list, warm, with its JSON answer  %.4f s (%zu bytes; goal: a small share "
                "of 0.15 s)\n",
        command.seconds, answer_bytes);

    const std::string absent = "фиолетовый";
    std::size_t found = 0;
    auto search = best_of(5, [&] { found = search_entries(absent, 200).size(); });
    std::string grep = "grep -F -r -c '" + absent + "' '" + history_dir().string() + "' >/dev/null";
    double grep_seconds = best_of(5, [&] { (void)std::system(grep.c_str()); }).seconds;
    std::printf("search         %.3f s, processor %.3f s (%zu hits)\n", search.seconds,
        search.processor, found);
    std::printf("grep -F -r -c  %.3f s\n", grep_seconds);
    std::printf("search / grep  %.2f (goal at most 1)\n", search.seconds / grep_seconds);

    std::size_t hits = 0;
    double hit_seconds
        = best_of(3, [&] { hits = search_entries("привет город", 200).size(); }).seconds;
    std::printf("search, 200 hits  %.3f s (%zu hits)\n", hit_seconds, hits);
}
