#include "commands/kept_record.h"
#include "main/program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <stdexcept>

namespace meldo {
namespace {

    int shell_calls = 0;
    config::ShellConfig last_config;

    Result<int> shell_that_opens(config::ShellConfig config, shell::Services services)
    {
        ++shell_calls;
        last_config = std::move(config);
        EXPECT_TRUE(services.make_dispatcher);
        EXPECT_TRUE(services.on_window_close);
        // with no job running, closing is harmless
        services.on_window_close(shell::WindowEnd::ByPerson);
        return 0;
    }

    Result<int> shell_that_cannot_start(config::ShellConfig, shell::Services)
    {
        ++shell_calls;
        return Error { "Cannot open display: :99" };
    }

    TEST(WindowStart, a_configuration_fault_ends_with_101_before_any_window)
    {
        shell_calls = 0;
        testing::internal::CaptureStderr();
        int code = run_window([] { return config::context_with_version("1.0"); }, shell_that_opens);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(shell_calls, 0);
        EXPECT_NE(err.find("thread 'config' ended in a fault: the application version \"1.0\""),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("Не удалось создать настройки приложения"), std::string::npos) << err;
    }

    TEST(WindowStart, the_configuration_is_built_on_a_thread_with_an_8_mib_stack)
    {
        shell_calls = 0;
        std::size_t stack = 0;
        int code = run_window(
            [&] {
                pthread_attr_t attributes;
                pthread_getattr_np(pthread_self(), &attributes);
                pthread_attr_getstacksize(&attributes, &stack);
                pthread_attr_destroy(&attributes);
                return config::context();
            },
            shell_that_opens);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(shell_calls, 1);
        EXPECT_GE(stack, 8u * 1024 * 1024);
        EXPECT_EQ(last_config.identity.version_text, "1.0.2");
    }

    TEST(WindowStart, a_shell_that_cannot_build_the_application_ends_with_101_leaving_no_record)
    {
        test::TempDir home;
        test::ScopedEnv appdata("APPDATA", home.path().string());
        test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
        testing::internal::CaptureStderr();
        int code = run_window(config::context, shell_that_cannot_start);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(err, "не удалось запустить приложение: Cannot open display: :99\n");
        // Nothing ran, so a next start has nothing to say about a crash.
        EXPECT_FALSE(std::filesystem::exists(commands::kept_records_folder()));
    }

} // namespace
} // namespace meldo
