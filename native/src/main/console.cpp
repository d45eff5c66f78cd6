#include "main/console.h"

#include "core/format.h"
#include "engine/job_table.h"

#include <cstdio>

namespace meldo {

namespace {

    constexpr const char* kStoppedLine = "Остановлено: новый файл не записан";

} // namespace

void print_line(const std::string& text)
{
    // A line break inside (a file name may hold one) would split the one line in two.
    std::string line = one_line(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_failure(const std::string& line)
{
    print_line(is_job_table_closed() ? kStoppedLine : line);
}

} // namespace meldo
