#include "main/console.h"

#include "engine/job_table.h"

#include <cstdio>

namespace meldo {

void print_line(const std::string& line)
{
    if (is_job_table_closed())
        return; // stopped by a signal: the run was cut short, and there is nothing to say
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace meldo
