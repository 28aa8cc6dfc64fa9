// The HTTP side: routes, security (loopback, token, origins, body bound),
// problem documents, the per-printer workers and the jobs clients poll.
#pragma once

#include "config.h"
#include "journal.h"
#include "worker.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace service {

// The embedded page and OpenAPI document (generated from the repository's
// files at build time).
extern const char *const kPageHtml;
extern const char *const kOpenApiJson;

class Server {
public:
    // Opens the journals and every printer's port; throws JournalError.
    explicit Server(Config config);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the listen address; returns the port (the chosen one for port 0),
    // or -1 when the address cannot be bound.
    int bind();
    // Serves until stop(); starts the workers first.
    void run();
    void stop();

private:
    struct Printer {
        std::unique_ptr<PrinterWorker> worker;
        std::string driverVersion;
    };
    using Work = std::function<Reply(kasix::Printer &)>;

    void routes();
    Printer *printer(const httplib::Request &req, httplib::Response &res);
    void send(httplib::Response &res, const Reply &r);
    // Queues the work and answers when it is done within the wait, else 202.
    void submit(const httplib::Request &req, httplib::Response &res, Printer &p,
                const std::string &what, Work work, int defaultWaitMs,
                const std::string &dedupeKey = "", const std::string &hash = "");
    int waitMs(const httplib::Request &req, int fallback) const;
    // A mutating request: its journal key (the Idempotency-Key or a new one).
    std::string requestId(const httplib::Request &req) const;
    bool openPort(kasix::Printer &p, const PrinterConfig &c);
    nlohmann::json printerJson(const std::string &id, Printer &p);
    bool allowedOrigin(const httplib::Request &req) const;
    bool hostAllowed(const httplib::Request &req) const;

    Config config_;
    // One journal per printer.
    std::map<std::string, std::unique_ptr<Journal>> journals_;
    std::map<std::string, Printer> printers_;
    std::vector<std::string> order_;
    std::unique_ptr<httplib::Server> http_;
    std::mutex jobsMutex_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    std::map<std::string, std::pair<std::weak_ptr<Job>, std::string>> inflight_;
    uint64_t nextJob_ = 1;
    int boundPort_ = -1;
};

} // namespace service
