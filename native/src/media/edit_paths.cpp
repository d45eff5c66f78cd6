#include "media/edit_paths.h"

#include "core/format.h"
#include "export/naming.h"
#include "platform/files.h"
#include "platform/paths.h"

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

Result<void> check_output_is_not_source(
    const std::filesystem::path& output, const platform::HeldFile& source)
{
    if (platform::output_is_open_file(output, source.descriptor()))
        return fail("Не удалось записать файл: " + platform::display_text(output), kOutputIsSource);
    return {};
}

Result<void> check_edit_output(
    const std::filesystem::path& output, const platform::HeldFile& source)
{
    TRY(check_output_is_not_source(output, source));
    if (auto writable = platform::check_output_writable(output); !writable)
        return fail("Не удалось записать файл: " + platform::display_text(output),
            writable.error().message);
    return {};
}

} // namespace meldo
