#pragma once
// Names for the speech module's short-lived files, different for every request of this
// process and, with high likelihood, from those of another process sharing the folder.

#include <string>

namespace meldo {

// "3f9c01a2b4d5e6f7-12": a random number drawn once per process, then a counter.
std::string unique_name_suffix();

} // namespace meldo
