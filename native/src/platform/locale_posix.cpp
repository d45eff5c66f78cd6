#include "platform/locale.h"

#include <clocale>

namespace meldo::platform {

void use_user_language_for_messages()
{
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
}

} // namespace meldo::platform
