// The dispatcher's own cost on top of the work of the module a command calls, and update
// checks waiting on a silent server while an inline command still answers at once.

#include "bench.h"
#include "test_support.h"

#include "commands/dispatcher.h"
#include "commands/handlers.h"
#include "history/history.h"
#include "settings/settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

using namespace meldo;
namespace fs = std::filesystem;

namespace {

// Answers inline commands into a string; counts the answers of tasks.
struct Bench {
    std::string last;
    std::atomic<int> answered { 0 };
    commands::Dispatcher dispatcher { [](std::string_view, std::string) {} };

    void call(const char* name)
    {
        dispatcher.invoke_handler({ name, json::Document(), std::nullopt },
            { "main", [this](std::string text, commands::Delivered) { last = std::move(text); },
                [this](std::string text, commands::Delivered) { last = std::move(text); } });
    }

    void start_task(const char* name)
    {
        dispatcher.invoke_handler({ name, json::Document(), std::nullopt },
            { "main", [this](std::string, commands::Delivered) { ++answered; },
                [this](std::string, commands::Delivered) { ++answered; } });
    }
};

// The best of several rounds, the two ways taken in turn so that both meet the same machine.
template <class Direct, class Dispatched>
void compare(const char* what, int calls, Direct&& direct, Dispatched&& dispatched)
{
    auto per_call = [calls](auto& body) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            body();
        return bench::seconds_since(start) / calls;
    };
    double best_direct = 1e9;
    double best_dispatched = 1e9;
    for (int round = 0; round < 10; ++round) {
        best_direct = std::min(best_direct, per_call(direct));
        best_dispatched = std::min(best_dispatched, per_call(dispatched));
    }
    std::printf("%-14s module %9.1f us   through the dispatcher %9.1f us   difference %7.2f us\n",
        what, best_direct * 1e6, best_dispatched * 1e6, (best_dispatched - best_direct) * 1e6);
}

// An empty settings folder for one benchmark, removed afterwards.
struct FreshSettings {
    test::TempDir base;
    test::ScopedEnv appdata { "APPDATA", base.path().string() };
};

// A number of this process's status ("Threads:", "VmRSS:" in kB), or -1.
long status_number(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::atol(line.c_str() + field.size());
    }
    return -1;
}

int threads_now() { return static_cast<int>(status_number("Threads:")); }
double resident_mb() { return static_cast<double>(status_number("VmRSS:")) / 1024; }

} // namespace

MELDO_BENCH("commands: dispatch overhead of settings_get and history_list")
{
    FreshSettings fresh;
    if (!save_settings(settings_default()))
        return;
    Bench bench;

    // about_info answers a text made once: its whole cost is the dispatcher's own.
    double dispatch = 1e9;
    for (int round = 0; round < 10; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; ++i)
            bench.call("about_info");
        dispatch = std::min(dispatch, bench::seconds_since(start) / 10000);
    }
    std::printf(
        "dispatch alone (about_info)  %.2f us a call (goal under 100 us)\n", dispatch * 1e6);

    compare(
        "settings_get", 2000, [] { std::string text = settings_to_json(load_settings()); },
        [&] { bench.call("settings_get"); });

    // 300 entries of 20 phrases each: the listing reads every file.
    for (int e = 0; e < 300; ++e) {
        std::vector<Segment> segments;
        for (int p = 0; p < 20; ++p)
            segments.push_back(
                { p * 3.0, p * 3.0 + 2.5, "Фраза номер " + std::to_string(p), 1, {} });
        history_save("/записи/встреча-" + std::to_string(e) + ".mp3", 60, 5, {}, segments);
    }
    std::printf("archive        %zu entries\n", list_entries().size());
    compare(
        "history_list", 20, [] { std::string text = commands::json_array(list_entries()); },
        [&] { bench.call("history_list"); });
}

MELDO_BENCH("commands: check_update on a silent server beside settings_get")
{
    // A server that takes connections into its backlog and never says a word.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 4096) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::printf("no local port\n");
        return;
    }
    std::string url
        = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/updates/meldo.json";
    ::setenv("TOVRIN_UPDATE_URL", url.c_str(), 1);
    FreshSettings fresh;

    constexpr int kChecks = 256;
    int threads_before = threads_now();
    double resident_before = resident_mb();
    auto start = std::chrono::steady_clock::now();
    {
        Bench bench;
        for (int i = 0; i < kChecks; ++i)
            bench.start_task("check_update");
        double started = bench::seconds_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        double worst = 0;
        for (int i = 0; i < 100; ++i) {
            auto call_start = std::chrono::steady_clock::now();
            bench.call("settings_get");
            worst = std::max(worst, bench::seconds_since(call_start));
        }
        std::printf("check_update tasks     %d started in %.1f ms, %d threads while they wait "
                    "(at most 64; the others queue)\n",
            kChecks, started * 1e3, threads_now() - threads_before);
        std::printf("resident memory        %.0f MB before, %.0f MB while they wait\n",
            resident_before, resident_mb());
        std::printf("settings_get meanwhile worst of 100: %.3f ms (goal: at once)\n", worst * 1e3);
        std::printf("answered so far        %d\n", bench.answered.load());
        while (bench.answered < kChecks && bench::seconds_since(start) < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("all %d answered after  %.2f s (each given up at 8 s, 64 at a time)\n",
            bench.answered.load(), bench::seconds_since(start));
        // The pool hands freed memory back once its last task has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("resident memory        %.0f MB once the pool is idle\n", resident_mb());
        std::this_thread::sleep_for(std::chrono::seconds(11));
        std::printf("resident memory        %.0f MB once its idle threads have ended (%d left)\n",
            resident_mb(), threads_now() - threads_before);
    }
    close(listener);
    ::unsetenv("TOVRIN_UPDATE_URL");
}
