#pragma once
// The Word document of a transcript: a title, the credit line, and one paragraph per phrase
// (clock text, speaker prefix where the speaker changes, text). The package holds only what
// Word needs to open it: the content types, the package relations and the document itself.
// Pure builders plus one writer; any thread.

#include "core/records.h"
#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// word/document.xml of the transcript.
std::string docx_document_xml(std::string_view source_path, const std::vector<Segment>& segments);

// The whole package as bytes, or the package writer's message.
Result<std::string> docx_package(std::string_view document_xml);

// Packs the document in memory and writes it as platform::write_output_file writes. A file that
// cannot be made or put in place fails with "Не удалось сохранить <path>: <cause>"; a package
// that cannot be built, or bytes the disk does not take (a full disk), with "Ошибка записи
// Word: <cause>". A file already there stays as it was on every failure.
Result<void> write_docx(const std::filesystem::path& path, std::string_view source_path,
    const std::vector<Segment>& segments);

} // namespace meldo
