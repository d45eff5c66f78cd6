#pragma once
// The command-line modes' result lines on standard output. Any thread.

#include <string>

namespace meldo {

// Writes the line, with its own line breaks shown as "␤", and a line feed, and flushes. Without
// a standard output the line is lost silently; the mode's outcome does not change. Once a stop
// signal has closed the job table, nothing is printed.
void print_line(const std::string& line);

} // namespace meldo
