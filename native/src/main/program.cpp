#include "main/program.h"

#include "main/media_modes.h"
#include "main/say_mode.h"
#include "main/selftest.h"
#include "platform/system.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

namespace {

// A command-line mode: takes the arguments after its switch, answers the exit code.
using ModeRun = int (*)(const std::vector<std::string>& args);

struct Mode {
    std::string_view name;  // compared with argument 1 byte for byte
    ModeRun run;
};

int run_selftest_mode(const std::vector<std::string>& args) { return run_selftest(args); }

int run_window()
{
    std::fputs("Окно приложения пока не собрано в этой версии\n", stderr);
    return 101;
}

constexpr Mode kModes[] = {
    {"--cut", run_cut_mode},
    {"--say", run_say_mode},
    {"--subs", run_subs_mode},
    {"--selftest", run_selftest_mode},
};

} // namespace

int run_program(int argc, char** argv)
{
    platform::ignore_broken_pipes();
    if (argc < 2)
        return run_window();
    const std::string_view first = argv[1];
    for (const Mode& mode : kModes) {
        if (first == mode.name)
            return mode.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    return run_window();
}

} // namespace meldo
