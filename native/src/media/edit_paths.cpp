#include "media/edit_paths.h"

#include "core/format.h"
#include "core/text.h"
#include "export/naming.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace meldo {

std::filesystem::path edit_output_path(const std::filesystem::path& source,
    std::string_view fallback_stem, std::string_view label, std::string_view extension)
{
    std::filesystem::path file_name = source.filename();
    bool names_file = !file_name.empty() && file_name != "." && file_name != "..";
    std::string name
        = output_file_name(fitted_stem(names_file ? platform::display_text(file_name.stem())
                                                  : std::string(fallback_stem)),
            label, extension);
    if (!names_file)
        return source / name;
    return std::filesystem::path(source).replace_filename(name);
}

std::string run_file_name(std::string_view base, std::string_view extension)
{
    // The process's id first, so that a later run can tell the file of a process now gone; a
    // random start per process and a counter after it keep the calls of one process apart.
    static const std::uint32_t process_start = [] {
        std::random_device device;
        return static_cast<std::uint32_t>(device());
    }();
    static std::atomic<std::uint32_t> counter { 0 };
    std::uint32_t number = process_start + counter.fetch_add(1) * 0x9E3779B9u;

    char hex[17];
    std::snprintf(hex, sizeof hex, "%08llx%08x",
        static_cast<unsigned long long>(platform::process_id() & 0xffffffff), number);
    std::string name(base);
    name.append("-").append(hex).append(extension);
    return name;
}

} // namespace meldo
