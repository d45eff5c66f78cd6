#pragma once
// A local HTTPS server for tests: 127.0.0.1 on a free port, with a certificate for that address
// made at start by the openssl program. Each connection gets one answer from the handler; a
// silent server accepts connections and then says nothing at all (not even the TLS handshake)
// until it stops.

#include "test_support.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace meldo::test {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string location; // sent as a Location header when not empty
};

struct HttpRequestSeen {
    std::string path;
    std::string user_agent;
};

class HttpsServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
    explicit HttpsServer(Handler handler);
    struct Silent { };
    explicit HttpsServer(Silent);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(std::string_view path) const;
    fs::path certificate() const { return m_dir / "cert.pem"; } // the one to trust
    std::vector<HttpRequestSeen> requests() const;

private:
    void accept_loop();
    void serve(int fd);

    TempDir m_dir;
    Handler m_handler; // empty: silent
    void* m_context = nullptr; // SSL_CTX
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    mutable std::mutex m_lock;
    std::set<int> m_open;
    std::vector<HttpRequestSeen> m_requests;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace meldo::test
