#pragma once
// Writes one transcript in the chosen formats, one file after the other, under fixed names
// derived from the recording's name (see naming.h). Format keys, compared byte for byte:
// "docx", "txt" (plain and timed text), "srt" (SRT and WebVTT), "pdf" (HTML page for printing),
// "json", "all"; other keys are ignored and repeats count once.
//
// Files are written in the order Word, plain text, timed text, SRT, WebVTT, print page, JSON;
// an existing file is replaced. The first failure ends the export with its message and the
// files already written stay. Keeps no state; runs on the caller's thread.

#include "core/records.h"
#include "core/result.h"
#include "export/naming.h"
#include "settings/settings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// The display texts of the written paths, in writing order, or one message:
// "Не удалось сохранить <path>: <cause>", "Ошибка записи Word: <path>: <cause>" (a write that
// failed once the file was open, a full disk) or "Ошибка записи Word: <cause>" (the document
// could not be packed).
Result<std::vector<std::string>> export_transcript(std::string_view source_path,
    const std::vector<Segment>& segments, const std::vector<std::string>& format_keys,
    const Settings& settings);

// Writes a byte-order mark and the text as platform::write_output_file writes: an earlier file
// is replaced only by the whole new one. Failure: "Не удалось сохранить <path>: <cause>".
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

} // namespace meldo
