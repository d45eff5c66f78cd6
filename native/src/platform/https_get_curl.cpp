#include "platform/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace meldo::platform {

namespace {

    struct Transfer {
        CURL* curl = nullptr;
        std::string body;
        std::size_t body_limit = 0;
        bool head_done = false;
        bool over_limit = false;
    };

    bool is_followed_redirect(long status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // Called once per header line; the empty line ends a head. The head of a redirect that is
    // followed does not count as the answer's.
    std::size_t on_header(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        std::string_view line(data, size);
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && !is_followed_redirect(status))
                transfer.head_done = true;
        }
        return size;
    }

    std::size_t on_body(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        transfer.head_done = true;
        if (size > transfer.body_limit - transfer.body.size()) {
            transfer.over_limit = true;
            return 0; // stops the transfer at once
        }
        transfer.body.append(data, size);
        return size;
    }

    // The client's own default folder of hashed certificates, when it was built with one.
    const char* system_certificate_folder()
    {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || info->age < CURLVERSION_SEVENTH || !info->capath || !*info->capath)
            return nullptr;
        return info->capath;
    }

} // namespace

HttpsResponse https_get(const HttpsRequest& request)
{
    static std::once_flag global_ready;
    std::call_once(global_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpsResponse response;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        response.reason = "не удалось создать HTTPS-клиент";
        return response;
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.body_limit = request.body_limit;
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    // Time-outs must not use signals: other threads run beside this one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_bundle.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_bundle.c_str());
    } else if (const char* folder = system_certificate_folder()) {
        // The same certificates as the system's bundle file, looked up one by one when needed:
        // reading the whole bundle costs about 100 ms of processor time on every request.
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, folder);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK) {
        response.outcome = HttpsResponse::Outcome::Complete;
        response.body = std::move(transfer.body);
        return response;
    }
    response.outcome = transfer.head_done ? HttpsResponse::Outcome::BodyFailed
                                          : HttpsResponse::Outcome::NoAnswer;
    if (transfer.over_limit)
        response.reason
            = "ответ больше " + std::to_string(request.body_limit / (1024 * 1024)) + " МиБ";
    else
        response.reason = error_text[0] ? error_text : curl_easy_strerror(code);
    return response;
}

} // namespace meldo::platform
