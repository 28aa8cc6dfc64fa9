// The service's resources over the HTTP side (http/server.h): the checks of
// every request before anything is queued (UTF-8, host, origin, token,
// ids, bodies), the routes, the per-printer workers and journals, the jobs
// clients wait for or poll, the events of /events, the health of /healthz and
// /readyz. Answers are JSON or problem documents (application/problem+json,
// types urn:kasix-service:<name>); nothing but an answer leaves.
#pragma once

#include "config.h"
#include "events.h"
#include "http/server.h"
#include "journal.h"
#include "worker.h"

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace service {

// The embedded page and OpenAPI document (generated from the repository's
// files at build time).
extern const char *const kPageHtml;
extern const char *const kOpenApiJson;

// 1 to 100 printable ASCII characters without blanks: an Idempotency-Key,
// a request id of the broker's requests.
bool validRequestId(std::string_view id);

class Api {
public:
    using After = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // Opens the journals and makes the printers' workers; throws JournalError
    // (a journal that cannot be opened) or platform::Failure (the driver's
    // settings of the environment).
    explicit Api(Config config, WorkerSettings workers = {});
    ~Api();
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;

    // Starts the workers; `after` runs a function later (the HTTP side's
    // timers), for waits that end in 202 and the events' keep-alive.
    void start(After after);
    void stop();

    // One request; `reply` is called once, now or later. With `notAfter`
    // (milliseconds since the epoch, UTC), a request whose work has not begun
    // by then is answered "expired" (410) and nothing of it is sent; one the
    // journal already holds under its id goes on as any repeat.
    void handle(http::Request req, http::Reply reply,
                std::optional<int64_t> notAfter = std::nullopt);

    // For the broker's link: the printers' journals in the order of the
    // configuration, a printer's state (as on GET /printers/<id>), the
    // events, the configuration.
    std::vector<std::pair<std::string, Journal *>> journals();
    nlohmann::json printerState(const std::string &id);
    EventHub &events() { return *events_; }
    const Config &config() const { return config_; }

    // A problem document as an answer (for the HTTP side's own answers).
    static http::Response problemResponse(int status, const std::string &type,
                                          const std::string &detail);

    // The TLS certificate's SHA-256 fingerprint, for the page; empty: plain HTTP.
    void setFingerprint(std::string f) { fingerprint_ = std::move(f); }

    // A line of the service's log: to the standard error, and kept among the
    // last ones for GET /log.
    void log(const std::string &line);

    struct Call;

private:
    struct Printer {
        std::unique_ptr<PrinterWorker> worker;
        std::unique_ptr<Journal> journal;
        std::string driverVersion;
    };
    using Work = std::function<Reply(Context &)>;

    void route(Call &c);
    Printer *printer(Call &c);
    // Queues the work and answers when it is done within the wait, else 202
    // with the job (and, for a journaled request, the request's own URL).
    void submit(Call &c, Printer &p, const std::string &what, Work work, int defaultWaitMs,
                const std::string &requestId = "", const std::string &hash = "");
    void mutating(Call &c, Printer &p, const std::string &kind, nlohmann::json summary,
                  std::function<Reply(Context &)> work);
    nlohmann::json printerJson(const std::string &id, Printer &p);
    nlohmann::json requestJson(const JournalRequest &r, Journal &j, bool withSteps);
    void heartbeat();

    Config config_;
    std::map<std::string, Printer> printers_;
    std::vector<std::string> order_;
    std::unique_ptr<EventHub> events_;
    After after_;
    std::string fingerprint_;
    std::mutex jobsMutex_;
    // Jobs in the order they came; the oldest finished ones are forgotten.
    std::list<std::shared_ptr<Job>> jobs_;
    // Requests in progress by printer and id: a second one with the same id
    // waits for the same job.
    std::map<std::string, std::pair<std::weak_ptr<Job>, std::string>> inflight_;
    uint64_t nextJob_ = 1;
    bool stopped_ = false;
    std::mutex logMutex_;
    std::deque<std::string> logTail_; // the last lines of the log
};

} // namespace service
