#pragma once
// The user's replacement list applied to the text of one phrase. Pure function; any thread.

#include "settings/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// Applies the rules one after another, each to the result of those before it. A rule's
// `from` (trimmed) matches in any letter case, also inside words; matches do not overlap and
// are found from left to right, and what a rule put in is not searched again by that rule.
// `to` (trimmed) is inserted as written, except that its first letter is made upper case
// when the matched text begins with an upper-case letter. A rule whose `from` is blank is
// skipped.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& rules);

} // namespace meldo
