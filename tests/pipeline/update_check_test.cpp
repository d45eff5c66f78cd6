// The update check through the dispatcher against a local HTTPS server with a certificate made
// for the test: the manifest's versions, the failures of the connection and of the body, and
// the settings switch.

#include "command_client.h"
#include "core/json.h"
#include "https_server.h"
#include "platform/https_get.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace meldo;
using namespace meldo::test;

namespace {

struct UpdateCheck : ::testing::Test {
    TempDir dir;
    ScopedEnv appdata { "APPDATA", dir.path().string() };
    std::optional<ScopedEnv> url;
    std::optional<ScopedEnv> ca;

    void use(const HttpsServer& server, std::string_view path = "/updates/meldo.json")
    {
        url.emplace("TOVRIN_UPDATE_URL", server.url(path));
        ca.emplace("TOVRIN_CA_BUNDLE", server.certificate().string());
    }

    // The check's answer as the page receives it.
    std::string check()
    {
        CommandClient client;
        Answer answer = client.call("check_update");
        EXPECT_TRUE(answer.ok);
        return answer.text;
    }
};

HttpsServer::Handler serve(int status, std::string body)
{
    return [status, body](const HttpRequestSeen&) { return HttpReply { status, body, {} }; };
}

std::string failed(std::string_view error)
{
    return R"({"available":false,"current":"1.0.2","latest":"","notes":"","url":"","error":)"
        + json::quote(error) + "}";
}

const std::string kNoConnection = "Не удалось проверить обновления — нет связи с сайтом";

} // namespace

TEST_F(UpdateCheck, the_manifest_decides_against_the_running_version)
{
    struct Case {
        std::string manifest;
        std::string answer;
    };
    const Case cases[] = {
        { R"({"version":"1.0.10","notes":"Быстрее","url":"https://tovrin.example/get"})",
            R"({"available":true,"current":"1.0.2","latest":"1.0.10","notes":"Быстрее","url":"https://tovrin.example/get","error":""})" },
        { R"({"version":"1.0.2"})",
            R"({"available":false,"current":"1.0.2","latest":"1.0.2","notes":"","url":"https://tovrin.example","error":""})" },
        { R"({"version":"0.9","notes":null,"url":""})",
            R"({"available":false,"current":"1.0.2","latest":"0.9","notes":"","url":"","error":""})" },
        { R"(["2.0"," x ",null])",
            R"({"available":true,"current":"1.0.2","latest":"2.0","notes":" x ","url":"https://tovrin.example","error":""})" },
    };
    for (const auto& c : cases) {
        HttpsServer server(serve(200, c.manifest));
        use(server);
        EXPECT_EQ(check(), c.answer) << c.manifest;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/updates/meldo.json");
        EXPECT_EQ(requests[0].user_agent, "Tovrin-Meldo/1.0.2");
    }
}

TEST_F(UpdateCheck, broken_manifests_answer_the_readers_description)
{
    struct Case {
        std::string body;
        std::string error_start;
    };
    const Case cases[] = {
        { R"({"notes":"n"})", "Не удалось прочитать ответ сервера: missing field `version`" },
        { R"({"version":"1.1"} {"version":"9"})",
            "Не удалось прочитать ответ сервера: parse error at line 1, column 19" },
        { R"({"version":"1.1","version":"9"})",
            "Не удалось прочитать ответ сервера: duplicate field `version`" },
        { "<html>Not here</html>",
            "Не удалось прочитать ответ сервера: parse error at line 1, column 1" },
        { "", "Не удалось прочитать ответ сервера: " },
    };
    for (const auto& c : cases) {
        HttpsServer server(serve(200, c.body));
        use(server);
        // The reader's description goes on after the quoted start.
        std::string expected = failed(c.error_start);
        expected.resize(expected.size() - 2);
        std::string answer = check();
        EXPECT_TRUE(answer.starts_with(expected)) << c.body << "\n" << answer;
    }
}

TEST_F(UpdateCheck, no_answer_or_an_error_status_means_no_connection)
{
    HttpsServer missing(serve(404, R"({"version":"9.0"})"));
    use(missing);
    EXPECT_EQ(check(), failed(kNoConnection));

    // A certificate that is not trusted is no connection either.
    HttpsServer untrusted(serve(200, R"({"version":"9.0"})"));
    url.emplace("TOVRIN_UPDATE_URL", untrusted.url("/updates/meldo.json"));
    EXPECT_EQ(check(), failed(kNoConnection));

    // Only https is followed.
    HttpsServer to_http([](const HttpRequestSeen&) {
        return HttpReply { 302, "", "http://127.0.0.1:1/updates/meldo.json" };
    });
    use(to_http);
    EXPECT_EQ(check(), failed(kNoConnection));

    // At most 5 redirects.
    HttpsServer* self = nullptr;
    HttpsServer loop([&self](const HttpRequestSeen& seen) {
        return HttpReply { 302, "", self->url(seen.path + "x") };
    });
    self = &loop;
    use(loop);
    EXPECT_EQ(check(), failed(kNoConnection));
    EXPECT_EQ(loop.requests().size(), 6u);
}

TEST_F(UpdateCheck, a_redirect_within_https_is_followed)
{
    HttpsServer* self = nullptr;
    HttpsServer server([&self](const HttpRequestSeen& seen) {
        if (seen.path == "/updates/meldo.json")
            return HttpReply { 302, "", self->url("/moved.json") };
        return HttpReply { 200, R"({"version":"1.0.3"})", {} };
    });
    self = &server;
    use(server);
    EXPECT_TRUE(check().starts_with(R"({"available":true,"current":"1.0.2","latest":"1.0.3")"));
}

TEST_F(UpdateCheck, a_silent_server_is_given_up_after_8_seconds)
{
    HttpsServer server { HttpsServer::Silent {} };
    use(server);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(), failed(kNoConnection));
    double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 7.5);
    EXPECT_LT(seconds, 30); // bounded, not a measure of speed
}

// The bound is the HTTPS client's own; asked with the tests' hang limit instead of the check's
// 8 seconds, so that a loaded machine that reads 10 MiB slowly does not fail it.
TEST_F(UpdateCheck, a_body_over_10_mib_is_cut_off)
{
    auto get = [](const HttpsServer& server) {
        platform::HttpsRequest request;
        request.url = server.url("/updates/meldo.json");
        request.ca_bundle = server.certificate().string();
        request.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit);
        return platform::https_get(request);
    };
    std::string big
        = R"({"version":"1.1","notes":")" + std::string(10 * 1024 * 1024, 'x') + R"("})";
    HttpsServer server(serve(200, big));
    auto cut = get(server);
    EXPECT_EQ(cut.outcome, platform::HttpsResponse::Outcome::BodyFailed);
    EXPECT_EQ(cut.reason, "ответ больше 10 МиБ");

    // Just under the bound is read whole.
    std::string fits
        = R"({"version":"1.1","notes":")" + std::string(10 * 1024 * 1024 - 40, 'x') + R"("})";
    HttpsServer roomy(serve(200, fits));
    auto whole = get(roomy);
    EXPECT_EQ(whole.outcome, platform::HttpsResponse::Outcome::Complete) << whole.reason;
    EXPECT_EQ(whole.body, fits);
}

TEST_F(UpdateCheck, switched_off_it_sends_nothing)
{
    HttpsServer server(serve(200, R"({"version":"9.0"})"));
    use(server);
    write_file(dir / "Tovrin" / "meldo" / "settings.json", R"({"check_updates":false})");
    EXPECT_EQ(check(), failed("Проверка обновлений выключена в настройках"));
    EXPECT_TRUE(server.requests().empty());

    // No worker is used: the answer is there when the call has been handed over.
    CommandClient client;
    auto [handled, pending] = client.send("check_update");
    EXPECT_EQ(handled, commands::Handled::Yes);
    EXPECT_TRUE(pending.arrived());
    EXPECT_EQ(pending.wait().text, failed("Проверка обновлений выключена в настройках"));
    EXPECT_EQ(pending.count(), 1);
}
