#pragma once
// The plain records that carry a transcription between the parts of the program, with their
// JSON form. Records are values: copied or moved between threads, never shared.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meldo {

// One recognised phrase; times in seconds from the start of the recording.
struct Segment {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::uint64_t> speaker; // from 1, in order of first appearance
    std::optional<std::string> speaker_name; // set by the page only

    bool operator==(const Segment&) const = default;
};

// One progress report of a running job.
struct Progress {
    std::string id;
    std::string stage; // "prepare", "denoise", "asr", "diar", "save", "done"
    double pct = 0; // 0..100
    std::optional<double> eta; // seconds left
    std::optional<double> duration; // seconds of audio, once known
};

// Called on the job's own thread; the job goes on when the call returns.
using ProgressCallback = std::function<void(Progress)>;

struct TranscriptionResult {
    double duration = 0; // seconds of audio
    double elapsed = 0; // seconds of processing
    std::vector<Segment> segments;
    std::vector<std::string> outputs;
    // The job's entry in the History, when one was written: a page ties its corrections to it.
    std::optional<std::string> history_id;
};

struct RuntimeInfo {
    bool ok = false;
    std::string root;
    std::vector<std::string> missing; // "<display name>: <path>"
    bool diarization = false;
};

void write_json(json::Writer& out, const Segment& segment);
void write_json(json::Writer& out, const std::vector<Segment>& segments);
void write_json(json::Writer& out, const Progress& progress);
void write_json(json::Writer& out, const TranscriptionResult& result);
// The fields alone, for a record that adds its own after them (the dictation answer).
void write_json_fields(json::Writer& out, const TranscriptionResult& result);
void write_json(json::Writer& out, const RuntimeInfo& info);

// Compact JSON text of any record above.
template <class T> std::string to_json(const T& record)
{
    json::Writer out;
    write_json(out, record);
    return out.take();
}

Result<Segment> segment_from_json(const json::Value& value);
Result<std::vector<Segment>> segments_from_json(const json::Value& value);
Result<std::vector<Segment>> segments_from_json_text(std::string_view text);

} // namespace meldo
