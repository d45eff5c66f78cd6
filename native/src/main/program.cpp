#include "main/program.h"

#include <cstdio>

namespace meldo {

int run_program(int argc, char** argv)
{
    std::fputs("Окно приложения пока не собрано в этой версии\n", stderr);
    return 101;
}

} // namespace meldo
