#pragma once
// The archive's records and their JSON form.
//
// `Entry` is one archived job, stored as one compact JSON object per file; `HistoryItem` is one
// line of the archive list and `SearchHit` one phrase found by a search. Writing follows the
// rules of every record (keys in field order, non-finite doubles as null). Reading an entry is
// strict: an object with all eight keys once each (others skipped) or an array of exactly eight
// values, segments read as any `Segment`, nothing but blanks around the value. Pure functions,
// any thread.

#include "core/json.h"
#include "core/records.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

struct Entry {
    std::string id; // "<at>-<number of segments>", also the file's stem
    std::string name; // last component of `path`, empty when it has none
    std::string path; // the source recording, as the job was given it
    std::uint64_t at = 0; // Unix seconds of the save
    double duration = 0; // seconds of audio
    double elapsed = 0; // seconds of processing
    std::vector<std::string> outputs;
    std::vector<Segment> segments;

    bool operator==(const Entry&) const = default;
};

struct HistoryItem {
    std::string id;
    std::string name;
    std::string path;
    std::uint64_t at = 0;
    double duration = 0;
    std::uint64_t phrases = 0;
    std::uint64_t speakers = 0; // highest speaker number, 0 when none
    std::string preview; // first 90 characters of the first phrase
    bool exists = false; // the recording can still be found

    bool operator==(const HistoryItem&) const = default;
};

struct SearchHit {
    std::string id;
    std::string name;
    std::uint64_t at = 0;
    double start = 0;
    std::optional<std::uint64_t> speaker;
    std::string text; // as stored, not lower-cased

    bool operator==(const SearchHit&) const = default;
};

void write_json(json::Writer& out, const Entry& entry);
void write_json(json::Writer& out, const HistoryItem& item);
void write_json(json::Writer& out, const SearchHit& hit);

Result<Entry> entry_from_json_text(std::string_view text);

// Which phrase texts a streaming read hands over; with FirstOnly every later phrase arrives
// with an empty text, which spares a copy of each (listing needs only the first).
enum class PhraseTexts { All, FirstOnly };

// Reads an entry without keeping its phrases: every fully read `Segment` goes to `on_segment`
// (in file order) and `entry.segments` stays empty. The fields are trustworthy only when the
// whole text was read without error. The parser reads a little past the text's end, so `text`
// may grow its capacity (never its bytes): a string reused from file to file is read in place.
Result<void> read_entry_streaming(std::string& text, Entry& entry,
    const std::function<void(Segment&&)>& on_segment, PhraseTexts texts = PhraseTexts::All);

} // namespace meldo
