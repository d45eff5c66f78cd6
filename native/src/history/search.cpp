#include "history/history.h"

#include "core/text.h"
#include "history/archive_folder.h"
#include "history/folded_search.h"
#include "history/search_text.h"
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace meldo {

namespace {

    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

    bool holds(std::string_view text, const std::string& word)
    {
        return text.find(word) != std::string_view::npos;
    }

    // Whether some phrase of the file might hold every word, decided without parsing it: when the
    // file has no escapes, each phrase's text stands in it verbatim, so a word missing from the
    // file's lower-cased bytes is missing from every phrase. The bytes are folded rather than
    // lower-cased where every word allows it. Answers true when unsure.
    class Prefilter {
    public:
        // The searchers point into `words`, which must outlive the filter.
        explicit Prefilter(const std::vector<std::string>& words)
        {
            for (const auto& word : words) {
                auto folded = history::FoldedWord::make(word);
                if (!folded) {
                    m_folded.clear();
                    break;
                }
                m_folded.push_back(std::move(*folded));
            }
            if (m_folded.empty())
                for (const auto& word : words)
                    m_searchers.emplace_back(word.cbegin(), word.cend());
        }
        Prefilter(const Prefilter&) = delete;
        Prefilter& operator=(const Prefilter&) = delete;

        bool may_hold_all(const std::string& file)
        {
            if (file.find('\\') != std::string::npos)
                return true;
            if (!m_folded.empty())
                return std::all_of(m_folded.begin(), m_folded.end(),
                    [&](const auto& word) { return word.may_be_in(file); });
            if (!history::lower_by_character(file, m_lowered))
                return true;
            for (const auto& searcher : m_searchers)
                if (std::search(m_lowered.cbegin(), m_lowered.cend(), searcher) == m_lowered.cend())
                    return false;
            return true;
        }

    private:
        std::vector<history::FoldedWord> m_folded; // every word's, or none
        std::vector<Searcher> m_searchers;
        std::string m_lowered; // reused from file to file
    };

} // namespace

// Files are taken newest first in batches: the prefilter, which reads and lower-cases every
// byte, runs on all processors at once; the few files it lets through are parsed in order, so
// the hits keep their order and the search can stop at its limit after any batch.
std::vector<SearchHit> search_entries(std::string_view query, std::uint64_t limit)
{
    std::vector<SearchHit> hits;
    // Up to four bytes a character: only a query near the bound needs counting.
    if (query.size() > kMaxQueryCharacters
        && (query.size() > 4 * kMaxQueryCharacters || char_count(query) > kMaxQueryCharacters))
        return hits;
    auto words = history::query_words(query);
    if (words.empty() || limit == 0)
        return hits;
    auto items = history::list_items(history_dir());
    if (!items)
        return hits;
    auto files = history::sorted_entry_files(std::move(*items));
    std::reverse(files.begin(), files.end());

    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t batch = workers * 4;
    std::vector<std::string> texts(batch);
    std::vector<char> candidate(batch);
    std::vector<Segment> segments;
    for (std::size_t first = 0; first < files.size(); first += batch) {
        const std::size_t count = std::min(batch, files.size() - first);
        std::atomic<std::size_t> next { 0 };
        auto filter = [&] {
            Prefilter prefilter(words);
            for (std::size_t i; (i = next++) < count;) {
                candidate[i]
                    = platform::read_file_into(files[first + i].path, texts[i], kMaxEntryBytes).ok()
                    && prefilter.may_hold_all(texts[i]);
            }
        };
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < std::min(workers, count); ++t)
            threads.emplace_back(filter);
        filter();
        threads.clear();

        for (std::size_t i = 0; i < count; ++i) {
            if (!candidate[i])
                continue;
            Entry entry;
            segments.clear();
            auto read = read_entry_streaming(texts[i], entry,
                [&](Segment&& segment) { segments.push_back(std::move(segment)); });
            if (!read)
                continue;
            for (auto& segment : segments) {
                std::string lower = history::search_lower(segment.text);
                bool hit = std::all_of(words.begin(), words.end(),
                    [&](const std::string& word) { return holds(lower, word); });
                if (!hit)
                    continue;
                hits.push_back({ entry.id, entry.name, entry.at, segment.start, segment.speaker,
                    std::move(segment.text) });
                if (hits.size() >= limit)
                    return hits;
            }
        }
    }
    return hits;
}

} // namespace meldo
