#include "https_server.h"

#include "platform/process.h"
#include "platform/system.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace meldo::test {

namespace {

    std::string reason_phrase(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
        }
    }

    std::string header_value(std::string_view head, std::string_view name)
    {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string_view::npos) {
            at += 2;
            std::string_view line = head.substr(at, head.find("\r\n", at) - at);
            if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name
                && line[name.size()] == ':') {
                std::string_view value = line.substr(name.size() + 1);
                while (value.starts_with(' '))
                    value.remove_prefix(1);
                return std::string(value);
            }
        }
        return {};
    }

} // namespace

HttpsServer::HttpsServer(Handler handler)
    : m_handler(std::move(handler))
{
    platform::ignore_broken_pipes();
    auto made = platform::run_to_end("/usr/bin/openssl",
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", (m_dir / "key.pem").string(), "-out", certificate().string(), "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" });
    if (!made || made->exit_code != 0)
        throw std::runtime_error("openssl could not make a certificate");

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate().c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, (m_dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the TLS context could not be set up");
    m_context = context;

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(m_listener, 512) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server could not listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpsServer::HttpsServer(Silent)
    : HttpsServer(Handler())
{
}

HttpsServer::~HttpsServer()
{
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR); // makes accept() return
    m_acceptor.join();
    {
        std::lock_guard guard(m_lock);
        for (int fd : m_open)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
    close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string HttpsServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<HttpRequestSeen> HttpsServer::requests() const
{
    std::lock_guard guard(m_lock);
    return m_requests;
}

void HttpsServer::accept_loop()
{
    while (!m_stopping) {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping)
                return;
            continue;
        }
        std::lock_guard guard(m_lock);
        m_open.insert(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd)
{
    if (!m_handler) {
        pollfd watch = { fd, POLLIN, 0 };
        while (!m_stopping) {
            poll(&watch, 1, 100);
            char byte;
            if ((watch.revents & (POLLHUP | POLLERR))
                || ((watch.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK) == 0))
                break;
        }
    } else {
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                int got = SSL_read(ssl, chunk, sizeof chunk);
                if (got <= 0)
                    break;
                head.append(chunk, static_cast<std::size_t>(got));
            }
            HttpRequestSeen seen;
            auto first_blank = head.find(' ');
            if (first_blank != std::string::npos)
                seen.path = head.substr(
                    first_blank + 1, head.find(' ', first_blank + 1) - first_blank - 1);
            seen.user_agent = header_value(head, "User-Agent");
            {
                std::lock_guard guard(m_lock);
                m_requests.push_back(seen);
            }
            HttpReply reply = m_handler(seen);
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " "
                + reason_phrase(reply.status) + "\r\nContent-Length: "
                + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
            if (!reply.location.empty())
                out += "Location: " + reply.location + "\r\n";
            out += "\r\n";
            out += reply.body;
            std::size_t sent = 0;
            while (sent < out.size() && !m_stopping) {
                int wrote = SSL_write(ssl, out.data() + sent,
                    static_cast<int>(std::min<std::size_t>(out.size() - sent, 1 << 16)));
                if (wrote <= 0)
                    break;
                sent += static_cast<std::size_t>(wrote);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    std::lock_guard guard(m_lock);
    m_open.erase(fd);
    close(fd);
}

} // namespace meldo::test
