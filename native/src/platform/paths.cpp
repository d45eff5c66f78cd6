#include "platform/paths.h"

#include "core/text.h"

namespace meldo::platform {

namespace {

    // Characters that would not show, or would break the line, in a message.
    bool is_invisible(char32_t c)
    {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F)
            || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF
            || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF
            || (c >= 0xE0000 && c <= 0xE007F);
    }

} // namespace

std::string quote_path(const std::filesystem::path& path)
{
    static const char* const kHex = "0123456789abcdef";
    std::string quoted = "\"";
    for (char32_t c : to_u32(display_text(path))) {
        switch (c) {
        case U'"':
            quoted += "\\\"";
            break;
        case U'\\':
            quoted += "\\\\";
            break;
        case U'\t':
            quoted += "\\t";
            break;
        case U'\r':
            quoted += "\\r";
            break;
        case U'\n':
            quoted += "\\n";
            break;
        default:
            if (is_invisible(c)) {
                std::string digits;
                for (char32_t rest = c; rest != 0 || digits.empty(); rest >>= 4)
                    digits.insert(digits.begin(), kHex[rest & 0xF]);
                quoted += "\\u{" + digits + "}";
            } else {
                quoted += to_utf8(c);
            }
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace meldo::platform
