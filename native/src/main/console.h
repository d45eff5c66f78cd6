#pragma once
// The command-line modes' result lines on standard output. Any thread.

#include <string>

namespace meldo {

// Writes the line, with its own line breaks shown as "␤", and a line feed, and flushes. Without
// a standard output the line is lost silently; the mode's outcome does not change.
void print_line(const std::string& line);

// A mode's failure line. Once a stop signal has closed the job table, the stop is what made the
// run fail (it killed the run's tool): "Остановлено: новый файл не записан" is printed instead,
// since the output the run was to replace is as it was.
void print_failure(const std::string& line);

} // namespace meldo
