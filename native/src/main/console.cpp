#include "main/console.h"

#include "core/format.h"
#include "engine/job_table.h"

#include <cstdio>

namespace meldo {

void print_line(const std::string& text)
{
    if (is_job_table_closed())
        return; // stopped by a signal: the run was cut short, and there is nothing to say
    // A line break inside (a file name may hold one) would split the one line in two.
    std::string line = one_line(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace meldo
