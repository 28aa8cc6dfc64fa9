// The server of the HTTP tests: the real service::http::Server on a free
// loopback port, short deadlines, a problem maker whose documents the tests
// read back, and what the server logged.
#pragma once

#include "http/server.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace http_test {

using namespace service::http;

// "type=<type>\nstatus=<status>\ndetail=<detail>\n".
inline Response problemDocument(int status, const std::string &type, const std::string &detail) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/problem+json"}};
    r.body = "type=" + type + "\nstatus=" + std::to_string(status) + "\ndetail=" + detail + "\n";
    return r;
}

// The type of such a document, or "" when the body is none.
inline std::string problemType(const std::string &body) {
    if (body.compare(0, 5, "type=") != 0) {
        return "";
    }
    return body.substr(5, body.find('\n') - 5);
}

inline Settings quickSettings() {
    Settings s;
    s.address = "127.0.0.1";
    s.port = 0;
    s.headerTimeout = std::chrono::milliseconds(2000);
    s.bodyTimeout = std::chrono::milliseconds(2000);
    s.idleTimeout = std::chrono::milliseconds(2000);
    s.writeTimeout = std::chrono::milliseconds(2000);
    s.threads = 2;
    return s;
}

// Answers "<method> <target>\n<body>" at once.
inline void echo(Request r, Reply reply) {
    Response out;
    out.headers = {{"Content-Type", "text/plain"}};
    out.body = r.method + " " + r.target + "\n" + r.body;
    reply(std::move(out));
}

class TestServer {
public:
    explicit TestServer(Settings s = quickSettings(),
                        std::function<void(Request, Reply)> handler = echo) {
        s.log = [this](const std::string &line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<Server>(std::move(s), std::move(handler), problemDocument);
        server_->start();
    }
    uint16_t port() const { return server_->port(); }
    Server &server() { return *server_; }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void stop() { server_->stop(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::unique_ptr<Server> server_;
};

} // namespace http_test
