#include "record/samples.h"

namespace meldo::record {

std::vector<std::int16_t> Samples::to_vector() const
{
    std::vector<std::int16_t> all;
    all.reserve(m_size);
    for_each_block([&](std::span<const std::int16_t> block) {
        all.insert(all.end(), block.begin(), block.end());
    });
    return all;
}

} // namespace meldo::record
