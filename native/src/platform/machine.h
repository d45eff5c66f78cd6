#pragma once
// Which computer the program runs on, for records that must be told apart from another
// computer's in a folder that both may reach (a home folder on a network share). Any thread.

#include <string>

namespace meldo::platform {

// The system's own identity of this installation (its machine id), or, without one, the host's
// name; never empty.
std::string machine_id();

// The host's name as a person knows it ("рабочий-пк"); empty when it cannot be had.
std::string host_name();

} // namespace meldo::platform
