#include "export/docx.h"

#include "core/format.h"
#include "core/text.h"
#include "export/formats.h"
#include "export/naming.h"
#include "export/transcript_text.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <zip.h>

#include <memory>

namespace meldo {

namespace {

    constexpr std::string_view kContentTypes
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
          "</Types>";

    constexpr std::string_view kPackageRelations
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships/officeDocument\" Target=\"word/document.xml\"/>"
          "</Relationships>";

    constexpr std::string_view kMutedColour = "5A6170";
    constexpr std::string_view kSpeakerColour = "23705F";

    enum class Weight { Regular, Bold };

    struct RunStyle {
        int size; // half-points
        Weight weight = Weight::Regular;
        std::string_view colour = {};
    };

    // Characters that XML 1.0 cannot carry at all would make the document unreadable to Word, so
    // they are left out; line feeds go too, keeping each phrase on one line of the document.
    bool droppable(char32_t c)
    {
        if (c < 0x20)
            return c != '\t' && c != '\r';
        return c == 0xFFFE || c == 0xFFFF;
    }

    void append_run_text(std::string& out, std::string_view text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            default:
                break;
            }
            auto b = static_cast<unsigned char>(c);
            if (b < 0x20) {
                if (!droppable(b))
                    out += c;
                continue;
            }
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
            if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF
                && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                i += 2;
                continue;
            }
            out += c;
        }
    }

    void append_run(std::string& out, std::string_view text, const RunStyle& style)
    {
        std::string size = std::to_string(style.size);
        out += "<w:r><w:rPr>";
        if (style.weight == Weight::Bold)
            out += "<w:b/><w:bCs/>";
        if (!style.colour.empty()) {
            out += "<w:color w:val=\"";
            out += style.colour;
            out += "\"/>";
        }
        out += "<w:sz w:val=\"";
        out += size;
        out += "\"/><w:szCs w:val=\"";
        out += size;
        out += "\"/></w:rPr><w:t xml:space=\"preserve\">";
        append_run_text(out, text);
        out += "</w:t></w:r>";
    }

    struct ZipCloser {
        void operator()(zip_t* zip) const { zip_discard(zip); }
    };
    struct SourceFreer {
        void operator()(zip_source_t* source) const { zip_source_free(source); }
    };

    Error package_error(zip_error_t* error)
    {
        std::string text = zip_error_strerror(error);
        zip_error_fini(error);
        return Error { "Ошибка записи Word: " + text };
    }

    Error package_error(zip_t* zip)
    {
        return Error { std::string("Ошибка записи Word: ") + zip_strerror(zip) };
    }

    Error source_error(zip_source_t* source)
    {
        return Error { std::string("Ошибка записи Word: ")
            + zip_error_strerror(zip_source_error(source)) };
    }

} // namespace

std::string docx_document_xml(std::string_view source_path, const std::vector<Segment>& segments)
{
    std::string out;
    out.reserve(1024 + segments.size() * 400);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>";

    out += "<w:p>";
    append_run(
        out, "Расшифровка: " + source_file_name(source_path).value_or(""), { 32, Weight::Bold });
    out += "</w:p><w:p>";
    append_run(out, kCreditLine, { 18, Weight::Regular, kMutedColour });
    out += "</w:p>";

    for (std::size_t i = 0; i < segments.size(); ++i) {
        out += "<w:p>";
        append_run(
            out, clock_hms(segments[i].start) + "   ", { 18, Weight::Regular, kMutedColour });
        std::string prefix = speaker_prefix(segments, i);
        if (!prefix.empty())
            append_run(out, prefix, { 22, Weight::Bold, kSpeakerColour });
        append_run(out, segments[i].text, { 22 });
        out += "</w:p>";
    }
    out += "</w:body></w:document>";
    return out;
}

Result<std::string> docx_package(std::string_view document_xml)
{
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFreer> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        return package_error(&error);
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!zip)
        return package_error(&error);
    zip_error_fini(&error);
    // The open archive now owns our reference; a second one keeps the bytes readable after it
    // is closed.
    zip_source_keep(buffer.get());

    const std::pair<const char*, std::string_view> parts[] = {
        { "[Content_Types].xml", kContentTypes },
        { "_rels/.rels", kPackageRelations },
        { "word/document.xml", document_xml },
    };
    for (const auto& [name, bytes] : parts) {
        zip_source_t* part = zip_source_buffer(zip.get(), bytes.data(), bytes.size(), 0);
        if (!part)
            return package_error(zip.get());
        zip_int64_t index = zip_file_add(zip.get(), name, part, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(part);
            return package_error(zip.get());
        }
        // The fastest deflate level: a long transcript packs several times faster for a file
        // only slightly larger.
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1)
            != 0)
            return package_error(zip.get());
    }
    if (zip_close(zip.get()) != 0)
        return package_error(zip.get());
    zip.release();

    zip_stat_t stat;
    if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0)
        return source_error(buffer.get());
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
    zip_source_close(buffer.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        return source_error(buffer.get());
    return bytes;
}

Result<void> write_docx(const std::filesystem::path& path, std::string_view source_path,
    const std::vector<Segment>& segments)
{
    // Packed in memory first and put in place whole, so that the document already there stays
    // until the new one is complete.
    std::string package = TRY(docx_package(docx_document_xml(source_path, segments)));
    platform::WriteStep failed_at = platform::WriteStep::Open;
    if (auto written = platform::write_output_file(path, package, &failed_at); !written) {
        if (failed_at == platform::WriteStep::Open)
            return fail(
                "Не удалось сохранить " + platform::display_text(path), written.error().message);
        return fail("Ошибка записи Word: " + platform::display_text(path), written.error().message);
    }
    return {};
}

} // namespace meldo
