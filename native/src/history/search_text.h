#pragma once
// Lower-casing for the archive search, fast for the texts it meets most (ASCII and Cyrillic).
// Internal to the history module. Pure functions, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace meldo::history {

// The full Unicode lower-case mapping of `text`, the same as to_lower.
std::string search_lower(std::string_view text);

// Maps `text` character by character into `out` and answers true, when that gives the full
// lower-case mapping of every part of it alike: valid UTF-8 without the few characters whose
// lower case depends on their neighbours or grows (capital sigma, dotted capital I).
bool lower_by_character(std::string_view text, std::string& out);

// The query's words: lower-cased, split at white space, shorter than 2 characters dropped.
std::vector<std::string> query_words(std::string_view query);

} // namespace meldo::history
