#pragma once
// One HTTPS GET with the limits a background check needs: a time limit for the whole request,
// a bound on the body (the transfer stops as soon as it is passed), a bounded number of
// redirects, HTTPS only (redirects included), certificates verified. Any thread; each call has
// a client of its own. On Linux the client is libcurl's.

#include <chrono>
#include <cstddef>
#include <string>

namespace meldo::platform {

struct HttpsRequest {
    std::string url;
    std::string user_agent;
    std::string ca_bundle; // a PEM file of trusted certificates; empty: the system's own
    std::chrono::milliseconds time_limit { 8000 };
    std::size_t body_limit = 10 * 1024 * 1024;
    long max_redirects = 5;
};

struct HttpsResponse {
    enum class Outcome {
        Complete, // the whole body arrived
        NoAnswer, // no answer's head came: no name, no connection, TLS, time limit
        BodyFailed, // the head came, the body did not: broken off, time limit, too long
    };
    Outcome outcome = Outcome::NoAnswer;
    long status = 0; // of the last answer, 0 when none came
    std::string body; // raw bytes, complete only with Outcome::Complete
    std::string reason; // why it failed, for people
};

HttpsResponse https_get(const HttpsRequest& request);

} // namespace meldo::platform
