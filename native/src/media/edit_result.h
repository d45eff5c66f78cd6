#pragma once
// The answer of every media edit (cutting, pause removal, subtitle burning) and its JSON form,
// which the three media commands send to the page unchanged.

#include <cstdint>
#include <string>

namespace meldo {

struct EditResult {
    std::string path; // the file written, as text
    double before = 0; // seconds: the end of the last phrase given
    double after = 0; // seconds kept in the new file
    std::uint64_t removed_fillers = 0; // phrases dropped as filler-only

    bool operator==(const EditResult&) const = default;
};

// {"path":…,"before":…,"after":…,"removed_fillers":…} in this order; a number that is not
// finite is written as null.
std::string edit_result_to_json(const EditResult& result);

} // namespace meldo
