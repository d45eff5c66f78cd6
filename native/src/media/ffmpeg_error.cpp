#include "media/ffmpeg_error.h"

#include "core/text.h"

namespace meldo {

std::string last_error_line(std::string_view error_output)
{
    if (error_output.empty())
        return "неизвестная ошибка";
    std::string text = decode_utf8_lossy(error_output);
    std::string_view rest = text;
    if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
        if (rest.ends_with('\r'))
            rest.remove_suffix(1);
    }
    auto newline = rest.rfind('\n');
    if (newline != std::string_view::npos)
        rest.remove_prefix(newline + 1);
    return std::string(rest);
}

} // namespace meldo
