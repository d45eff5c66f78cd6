#include "speech/temp_names.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

namespace meldo {

std::string unique_name_suffix()
{
    static const std::uint64_t process_number = [] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter { 0 };
    char text[48];
    std::snprintf(text, sizeof text, "%016llx-%llu",
        static_cast<unsigned long long>(process_number),
        static_cast<unsigned long long>(++counter));
    return text;
}

} // namespace meldo
