#include "server.h"

#include "json_input.h"
#include "ops.h"
#include "receipt.h"

#include <kasix/Kasix.h>
#include <kasix/printer.h>
#include <kasix/protocol.h>
#include <korvan/password_field.h>
#include <platform/utf.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

namespace service {
namespace {

using nlohmann::json;

constexpr const char *kId = "([A-Za-z0-9_-]{1,32})";

std::string route(const std::string &tail) {
    return std::string("/printers/") + kId + tail;
}

// "ddMMyy", a real day of 2000 to 2099.
std::optional<kasix::CivilDate> dayField(const std::string &s) {
    static const std::regex form("[0-9]{6}");
    if (!std::regex_match(s, form)) {
        return std::nullopt;
    }
    kasix::CivilDate d{2000 + std::stoi(s.substr(4, 2)), std::stoi(s.substr(2, 2)),
                       std::stoi(s.substr(0, 2))};
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = d.year % 4 == 0;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1] ||
        (d.month == 2 && !leap && d.day > 28)) {
        return std::nullopt;
    }
    return d;
}

// {"date": "dd-MM-yy", "time": "HH:MM[:SS]"} as a time that exists; throws
// FieldError naming the field that is not.
kasix::DateTime clockField(const json &b) {
    static const std::regex date("([0-9]{2})-([0-9]{2})-([0-9]{2})");
    static const std::regex time("([0-9]{2}):([0-9]{2})(:([0-9]{2}))?");
    std::smatch dm, tm;
    const std::string ds = b.contains("date") && b["date"].is_string() ? b["date"] : "";
    const std::string ts = b.contains("time") && b["time"].is_string() ? b["time"] : "";
    std::optional<kasix::CivilDate> day;
    if (std::regex_match(ds, dm, date)) {
        day = dayField(dm[1].str() + dm[2].str() + dm[3].str());
    }
    if (!day) {
        throw FieldError("date", "must be a day dd-MM-yy of the years 2000 to 2099");
    }
    kasix::DateTime t;
    t.date = *day;
    if (std::regex_match(ts, tm, time)) {
        t.hour = std::stoi(tm[1]);
        t.minute = std::stoi(tm[2]);
        t.second = tm[4].matched ? std::stoi(tm[4]) : 0;
        if (t.hour <= 23 && t.minute <= 59 && t.second <= 59) {
            return t;
        }
    }
    throw FieldError("time", "must be a time of day HH:MM or HH:MM:SS");
}

Reply fieldProblem(const FieldError &e) {
    return problem(422, "invalid-field", "A field is not valid", e.field() + " " + e.what(),
                   {{"field", e.field()}});
}

// The body as JSON; an empty body is the empty object.
std::optional<json> body(const httplib::Request &req, Reply &bad) {
    if (req.body.empty()) {
        return json::object();
    }
    JsonError error;
    auto parsed = parseJson(req.body, error);
    if (!parsed) {
        bad = problem(400, "malformed-json", "The body is not valid JSON", error.message,
                      {{"byte", error.byte}});
    }
    return parsed;
}

bool constantTimeEqual(const std::string &a, const std::string &b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    }
    return diff == 0 && !b.empty();
}

std::string hostName(const std::string &host) {
    if (!host.empty() && host[0] == '[') {
        auto end = host.find(']');
        return host.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return host.substr(0, host.find(':'));
}

std::string randomHex(int bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(rng() & 0xFF));
        out += b;
    }
    return out;
}

const char *statusTitle(int status) {
    switch (status) {
    case 400:
        return "Bad request";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "The body is too large";
    case 414:
        return "The address is too long";
    default:
        return "The request failed";
    }
}

const char *statusType(int status) {
    switch (status) {
    case 404:
        return "not-found";
    case 413:
        return "body-too-large";
    default:
        return "bad-request";
    }
}

} // namespace

Server::Server(Config config) : config_(std::move(config)) {
    std::error_code ec;
    std::filesystem::create_directories(config_.journalDir, ec);
    for (const auto &pc : config_.printers) {
        auto j = std::make_unique<Journal>(
            (std::filesystem::path(config_.journalDir) / (pc.id + ".sqlite")).string());
        int interrupted = j->markInterrupted();
        if (interrupted > 0) {
            std::fprintf(stderr,
                         "kasix-service: printer %s: %d request(s) were interrupted by the last "
                         "stop\n",
                         pc.id.c_str(), interrupted);
        }
        journals_[pc.id] = std::move(j);
    }
    // The driver's settings of the host (the operator password, the code
    // page, the support log), read once; each printer's port by its own
    // settings, given explicitly.
    const kasix::DriverSettings driver = kasix::DriverSettings::fromEnvironment();
    for (size_t i = 0; i < config_.printers.size(); ++i) {
        const PrinterConfig &pc = config_.printers[i];
        auto k = std::make_unique<kasix::Printer>(driver);
        Printer p;
        p.driverVersion = platform::utf::toUtf8(kasix::Kasix().VerzijaKasix());
        bool open = openPort(*k, pc);
        p.worker = std::make_unique<PrinterWorker>(
            pc, std::move(k), config_.queueLimit,
            [this, pc](kasix::Printer &kk) { return openPort(kk, pc); });
        p.worker->setPortOpen(open);
        order_.push_back(pc.id);
        printers_.emplace(pc.id, std::move(p));
    }
    http_ = std::make_unique<httplib::Server>();
    routes();
}

Server::~Server() {
    stop();
    for (auto &[id, p] : printers_) {
        p.worker->stop();
    }
}

bool Server::openPort(kasix::Printer &p, const PrinterConfig &c) {
    const kasix::SerialCode code = p.open(kasix::PortSettings{c.port, c.serial});
    if (!code.completed()) {
        std::fprintf(stderr, "kasix-service: printer %s: the port %s did not open: %s (%s)\n",
                     c.id.c_str(), c.port.c_str(), code.meaning.c_str(), code.name.c_str());
    }
    return code.completed();
}

int Server::bind() {
    boundPort_ = config_.port == 0
                     ? http_->bind_to_any_port(config_.address)
                     : (http_->bind_to_port(config_.address, config_.port) ? config_.port : -1);
    return boundPort_;
}

void Server::run() {
    for (auto &[id, p] : printers_) {
        p.worker->start();
    }
    http_->listen_after_bind();
}

void Server::stop() {
    if (http_) {
        http_->stop();
    }
}

void Server::send(httplib::Response &res, const Reply &r) {
    res.status = r.status;
    for (const auto &[k, v] : r.headers) {
        res.set_header(k, v);
    }
    res.set_content(r.body.dump(), r.problem ? "application/problem+json" : "application/json");
}

Server::Printer *Server::printer(const httplib::Request &req, httplib::Response &res) {
    auto it = printers_.find(req.matches[1]);
    if (it == printers_.end()) {
        send(res, problem(404, "unknown-printer", "No such printer",
                          "no printer has the id \"" + std::string(req.matches[1]) + "\""));
        return nullptr;
    }
    return &it->second;
}

int Server::waitMs(const httplib::Request &req, int fallback) const {
    double seconds = -1;
    if (req.has_param("wait")) {
        seconds = std::atof(req.get_param_value("wait").c_str());
    } else if (req.has_header("Prefer")) {
        static const std::regex wait(R"(wait=([0-9]+(\.[0-9]+)?))");
        std::smatch m;
        std::string prefer = req.get_header_value("Prefer");
        if (std::regex_search(prefer, m, wait)) {
            seconds = std::atof(m[1].str().c_str());
        }
    }
    if (seconds < 0) {
        return fallback;
    }
    return static_cast<int>(std::min<double>(seconds * 1000, config_.maxWaitMs));
}

std::string Server::requestId(const httplib::Request &req) const {
    std::string key = req.get_header_value("Idempotency-Key");
    return key.empty() ? "auto-" + randomHex(12) : key;
}

void Server::submit(const httplib::Request &req, httplib::Response &res, Printer &p,
                    const std::string &what, Work work, int defaultWaitMs,
                    const std::string &dedupeKey, const std::string &hash) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (!dedupeKey.empty()) {
            auto it = inflight_.find(dedupeKey);
            if (it != inflight_.end()) {
                auto running = it->second.first.lock();
                if (running && !running->done()) {
                    if (it->second.second != hash) {
                        send(res, problem(422, "idempotency-key-reused",
                                          "The request id was used for another request",
                                          "a request with this id and another body is in "
                                          "progress"));
                        return;
                    }
                    job = running;
                }
            }
        }
        if (!job) {
            job = std::make_shared<Job>("j" + std::to_string(nextJob_++) + "-" + randomHex(4),
                                        p.worker->config().id, what, std::move(work));
            if (!p.worker->submit(job)) {
                Reply r = problem(503, "queue-full", "The printer's queue is full",
                                  "the printer \"" + p.worker->config().id + "\" has " +
                                      std::to_string(p.worker->queued()) + " requests waiting");
                r.headers.push_back({"Retry-After", "2"});
                send(res, r);
                return;
            }
            jobs_[job->id()] = job;
            if (!dedupeKey.empty()) {
                inflight_[dedupeKey] = {job, hash};
            }
            // Keep the last jobs only.
            while (jobs_.size() > 1000) {
                auto oldest = jobs_.begin();
                for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
                    if (it->second->done()) {
                        oldest = it;
                        break;
                    }
                }
                jobs_.erase(oldest);
            }
            for (auto it = inflight_.begin(); it != inflight_.end();) {
                it = it->second.first.expired() ? inflight_.erase(it) : std::next(it);
            }
        }
    }
    if (job->waitFor(std::chrono::milliseconds(waitMs(req, defaultWaitMs)))) {
        send(res, job->reply());
        return;
    }
    const std::string location = "/printers/" + job->printer() + "/jobs/" + job->id();
    Reply r;
    r.status = 202;
    r.body = {{"job", job->id()}, {"state", job->state()}, {"location", location}};
    r.headers.push_back({"Location", location});
    send(res, r);
}

bool Server::hostAllowed(const httplib::Request &req) const {
    if (!config_.token.empty() || !req.has_header("Host")) {
        return true;
    }
    // Loopback without a token: a page of another site that makes its name
    // point to this machine still names its own host here.
    const std::string h = hostName(req.get_header_value("Host"));
    return isLoopback(h) || h == config_.address;
}

bool Server::allowedOrigin(const httplib::Request &req) const {
    const std::string origin = req.get_header_value("Origin");
    for (const auto &o : config_.allowedOrigins) {
        if (o == origin) {
            return true;
        }
    }
    // The service's own page.
    return origin == "http://" + req.get_header_value("Host");
}

json Server::printerJson(const std::string &id, Printer &p) {
    json unfinished = json::array();
    Journal &journal = *journals_.at(id);
    for (const auto &u : journal.unfinished(id)) {
        json steps = json::array();
        for (const auto &s : journal.steps(id, u.id)) {
            steps.push_back({{"step", s.name}, {"state", s.state}});
        }
        unfinished.push_back({{"request_id", u.id},
                              {"kind", u.kind},
                              {"state", u.state},
                              {"created", u.created},
                              {"summary", json::parse(u.summary, nullptr, false)},
                              {"steps", steps}});
    }
    return {{"id", id},
            {"port", p.worker->config().port},
            {"driver_version", p.driverVersion},
            {"port_open", p.worker->portOpen()},
            {"queue",
             {{"length", p.worker->queued()},
              {"limit", p.worker->queueLimit()},
              {"current", p.worker->currentJob()}}},
            {"unfinished", unfinished}};
}

void Server::routes() {
    httplib::Server &s = *http_;
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.set_payload_max_length(config_.maxBodyBytes);
    s.set_read_timeout(10, 0);
    // Answers are small: without this, delayed acknowledgements hold each one back.
    s.set_tcp_nodelay(true);

    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!hostAllowed(req)) {
            send(res, problem(403, "host-forbidden", "The host name is not this service's",
                              "requests must name a loopback host"));
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool hasOrigin = req.has_header("Origin");
        if (hasOrigin && !allowedOrigin(req)) {
            send(res, problem(403, "origin-forbidden", "The origin is not allowed",
                              "the origin \"" + req.get_header_value("Origin") +
                                  "\" is not in allowed_origins"));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "OPTIONS") {
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
            res.set_header("Access-Control-Allow-Headers",
                           "Authorization, Content-Type, Idempotency-Key, Prefer");
            res.set_header("Access-Control-Max-Age", "600");
            if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
                res.set_header("Access-Control-Allow-Private-Network", "true");
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!config_.token.empty() && !(req.method == "GET" && req.path == "/")) {
            const std::string auth = req.get_header_value("Authorization");
            if (!constantTimeEqual(auth, "Bearer " + config_.token)) {
                Reply r = problem(401, "token-required", "A valid access token is required",
                                  "send the configured token as Authorization: Bearer");
                r.headers.push_back({"WWW-Authenticate", "Bearer"});
                send(res, r);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_post_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.has_header("Origin") && allowedOrigin(req)) {
            res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
            res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Expose-Headers",
                           "Location, Retry-After, Idempotent-Replayed");
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
    });
    s.set_error_handler([this](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            std::string detail = "no such resource or method";
            if (res.status == 413) {
                detail = "bodies are limited to " + std::to_string(config_.maxBodyBytes) + " bytes";
            } else if (res.status == 400) {
                detail = "the request could not be read (a POST or PUT needs a body or "
                         "Content-Length: 0)";
            }
            send(res, problem(res.status, statusType(res.status), statusTitle(res.status), detail));
        }
    });
    s.set_exception_handler(
        [this](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            send(res, problem(500, "internal", "The service failed", what));
        });
    s.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "kasix-service: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                     res.status);
    });

    s.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'unsafe-inline'; style-src "
                       "'unsafe-inline'; frame-ancestors 'none'");
        res.set_content(kPageHtml, "text/html; charset=utf-8");
    });
    s.Get("/openapi.json", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kOpenApiJson, "application/json");
    });
    s.Get("/printers", [this](const httplib::Request &, httplib::Response &res) {
        json list = json::array();
        for (const auto &id : order_) {
            list.push_back(printerJson(id, printers_.at(id)));
        }
        Reply r;
        r.body = {{"printers", list}};
        send(res, r);
    });
    s.Get(route(""), [this](const httplib::Request &req, httplib::Response &res) {
        if (Printer *p = printer(req, res)) {
            Reply r;
            r.body = printerJson(req.matches[1], *p);
            send(res, r);
        }
    });
    s.Get(route("/requests"), [this](const httplib::Request &req, httplib::Response &res) {
        if (Printer *p = printer(req, res)) {
            (void)p;
            int limit =
                req.has_param("limit") ? std::atoi(req.get_param_value("limit").c_str()) : 20;
            limit = std::clamp(limit, 1, 200);
            json list = json::array();
            for (const auto &r : journals_.at(req.matches[1])->recent(req.matches[1], limit)) {
                list.push_back({{"request_id", r.id},
                                {"kind", r.kind},
                                {"state", r.state},
                                {"http_status", r.httpStatus},
                                {"created", r.created},
                                {"updated", r.updated},
                                {"summary", json::parse(r.summary, nullptr, false)},
                                {"result", json::parse(r.result, nullptr, false)}});
            }
            Reply out;
            out.body = {{"requests", list}};
            send(res, out);
        }
    });
    // The operator settled an unfinished request by hand: it no longer holds
    // up new receipts, and its id is never sent again.
    s.Post(route("/requests/([^/]{1,100})/abandon"),
           [this](const httplib::Request &req, httplib::Response &res) {
               if (printer(req, res) == nullptr) {
                   return;
               }
               Journal &j = *journals_.at(req.matches[1]);
               const std::string id = req.matches[2];
               auto r = j.find(req.matches[1], id);
               if (!r) {
                   send(res, problem(404, "unknown-request", "No such request",
                                     "the journal has no request \"" + id + "\""));
                   return;
               }
               if (r->state == "done" || r->state == "running" || r->state == "abandoned") {
                   send(res, problem(409, "not-unfinished", "The request is not unfinished",
                                     "the request \"" + id + "\" is " + r->state,
                                     {{"request_id", id}, {"state", r->state}}));
                   return;
               }
               j.setState(req.matches[1], id, "abandoned");
               Reply out;
               out.body = {{"request_id", id}, {"state", "abandoned"}, {"was", r->state}};
               send(res, out);
           });
    s.Get(route("/jobs/([A-Za-z0-9-]{1,64})"),
          [this](const httplib::Request &req, httplib::Response &res) {
              if (printer(req, res) == nullptr) {
                  return;
              }
              std::shared_ptr<Job> job;
              {
                  std::lock_guard<std::mutex> lock(jobsMutex_);
                  auto it = jobs_.find(req.matches[2]);
                  if (it != jobs_.end() && it->second->printer() == req.matches[1]) {
                      job = it->second;
                  }
              }
              if (!job) {
                  send(res, problem(404, "unknown-job", "No such job",
                                    "the job is unknown or was forgotten"));
                  return;
              }
              if (job->waitFor(std::chrono::milliseconds(waitMs(req, 0)))) {
                  send(res, job->reply());
                  return;
              }
              Reply r;
              r.status = 202;
              r.body = {{"job", job->id()}, {"state", job->state()}};
              send(res, r);
          });
    s.Get(route("/status"), [this](const httplib::Request &req, httplib::Response &res) {
        if (Printer *p = printer(req, res)) {
            submit(
                req, res, *p, "status", [](kasix::Printer &k) { return readStatus(k); },
                config_.defaultWaitMs);
        }
    });
    s.Get(route("/day-totals"), [this](const httplib::Request &req, httplib::Response &res) {
        if (Printer *p = printer(req, res)) {
            submit(
                req, res, *p, "day totals", [](kasix::Printer &k) { return dayTotals(k); },
                config_.defaultWaitMs);
        }
    });
    s.Get(route("/clock"), [this](const httplib::Request &req, httplib::Response &res) {
        if (Printer *p = printer(req, res)) {
            submit(
                req, res, *p, "clock", [](kasix::Printer &k) { return readClock(k); },
                config_.defaultWaitMs);
        }
    });
    s.Get(route("/fiscal-memory-totals"),
          [this](const httplib::Request &req, httplib::Response &res) {
              if (Printer *p = printer(req, res)) {
                  kasix::CivilDate range[2];
                  const char *keys[] = {"from", "to"};
                  for (int i = 0; i < 2; ++i) {
                      auto d = dayField(req.get_param_value(keys[i]));
                      if (!d) {
                          send(res, problem(422, "invalid-field", "A field is not valid",
                                            std::string(keys[i]) + " must be a date ddMMyy",
                                            {{"field", keys[i]}}));
                          return;
                      }
                      range[i] = *d;
                  }
                  submit(
                      req, res, *p, "fiscal-memory totals",
                      [from = range[0], to = range[1]](kasix::Printer &k) {
                          return fiscalMemoryTotals(k, from, to);
                      },
                      config_.defaultWaitMs);
              }
          });

    // Mutating requests: the body is read and checked here, before anything
    // is queued; the work runs journaled on the worker.
    auto mutating = [this](const httplib::Request &req, httplib::Response &res, Printer &p,
                           const std::string &kind, json summary,
                           std::function<Reply(kasix::Printer &)> work) {
        RequestKey key{p.worker->config().id, requestId(req), kind, "", std::move(summary)};
        key.hash = bodyHash(kind + "\n" + key.summary.dump());
        Journal &j = *journals_.at(key.printer);
        const std::string dedupe = key.printer + "\n" + key.id;
        const std::string hash = key.hash;
        submit(
            req, res, p, kind,
            [&j, key, work](kasix::Printer &k) {
                return journaled(j, key, [&k, &work] { return work(k); });
            },
            config_.defaultWaitMs, dedupe, hash);
    };
    // A request with a JSON object as body (or none) for a known printer; a
    // FieldError the handler throws becomes the 422 naming the field.
    auto withBody = [this](std::function<void(const httplib::Request &, httplib::Response &,
                                              Printer &, const json &)>
                               handler) {
        return [this, handler](const httplib::Request &req, httplib::Response &res) {
            Printer *p = printer(req, res);
            if (p == nullptr) {
                return;
            }
            Reply bad;
            auto b = body(req, bad);
            if (!b) {
                send(res, bad);
                return;
            }
            try {
                if (!b->is_object()) {
                    throw FieldError("(body)", "must be a JSON object");
                }
                handler(req, res, *p, *b);
            } catch (const FieldError &e) {
                send(res, fieldProblem(e));
            }
        };
    };

    s.Post(route("/receipts"), withBody([this](const httplib::Request &req, httplib::Response &res,
                                               Printer &p, const json &b) {
               ReceiptRequest receipt = parseReceipt(b, p.worker->printer());
               json summary = {{"kind", receipt.refund ? "refund" : "sale"},
                               {"lines", receipt.lines.size()},
                               {"expected_total", moneyJson(expectedTotal(receipt))}};
               RequestKey key{p.worker->config().id, requestId(req), "receipt", bodyHash(b.dump()),
                              summary};
               Journal &j = *journals_.at(key.printer);
               const std::string dedupe = key.printer + "\n" + key.id;
               submit(
                   req, res, p, "receipt " + key.id,
                   [&j, key, receipt](kasix::Printer &k) {
                       Reply r = runReceipt(k, j, key, receipt);
                       if (r.problem) {
                           r.body["request_id"] = key.id;
                       }
                       return r;
                   },
                   config_.defaultWaitMs, dedupe, key.hash);
           }));
    s.Post(route("/cash"), withBody([mutating](const httplib::Request &req, httplib::Response &res,
                                               Printer &p, const json &b) {
               onlyFields(b, "", {"amount", "direction"});
               if (!b.contains("amount")) {
                   throw FieldError("amount", "is required");
               }
               const kasix::Money amount =
                   moneyField(b["amount"], "amount", kasix::Money::fromMinor(1),
                              kasix::Money::fromMinor(kasix::protocol::kMaxAmountMinor));
               std::string dir = "in";
               if (b.contains("direction")) {
                   if (!b["direction"].is_string() ||
                       (b["direction"] != "in" && b["direction"] != "out")) {
                       throw FieldError("direction", "must be \"in\" or \"out\"");
                   }
                   dir = b["direction"];
               }
               const kasix::Money signedAmount = dir == "out" ? -amount : amount;
               mutating(req, res, p, "cash", {{"amount", moneyJson(signedAmount)}},
                        [signedAmount](kasix::Printer &k) { return cashEntry(k, signedAmount); });
           }));
    for (const char *which : {"x", "z"}) {
        const bool zeroing = std::string(which) == "z";
        s.Post(route(std::string("/reports/") + which),
               withBody([mutating, zeroing](const httplib::Request &req, httplib::Response &res,
                                            Printer &p, const json &) {
                   mutating(req, res, p, zeroing ? "z-report" : "x-report", json::object(),
                            [zeroing](kasix::Printer &k) {
                                return dailyReport(k, zeroing ? kasix::ReportKind::Z
                                                              : kasix::ReportKind::X);
                            });
               }));
    }
    s.Put(route("/clock"), withBody([mutating](const httplib::Request &req, httplib::Response &res,
                                               Printer &p, const json &b) {
              onlyFields(b, "", {"date", "time"});
              const kasix::DateTime t = clockField(b);
              const std::string d = b["date"], tt = b["time"];
              mutating(req, res, p, "clock", {{"date", d}, {"time", tt}},
                       [t](kasix::Printer &k) { return setClock(k, t); });
          }));
    s.Post(route("/fiscal-memory-reports"),
           withBody([mutating](const httplib::Request &req, httplib::Response &res, Printer &p,
                               const json &b) {
               onlyFields(b, "", {"by", "from", "to", "detailed"});
               kasix::MemoryRange q;
               const std::string by = b.contains("by") && b["by"].is_string() ? b["by"] : "";
               if (by != "dates" && by != "numbers") {
                   throw FieldError("by", "must be \"dates\" or \"numbers\"");
               }
               q.byNumbers = by == "numbers";
               if (b.contains("detailed")) {
                   if (!b["detailed"].is_boolean()) {
                       throw FieldError("detailed", "must be true or false");
                   }
                   q.detailed = b["detailed"];
               }
               for (const char *key : {"from", "to"}) {
                   if (!b.contains(key)) {
                       throw FieldError(key, "is required");
                   }
                   const json &v = b[key];
                   const bool from = std::string(key) == "from";
                   if (q.byNumbers) {
                       if (!v.is_number_integer() || v.get<long long>() < 0 ||
                           v.get<long long>() > kasix::protocol::kMaxClosureNumber) {
                           throw FieldError(key, "must be a closure number from 0 to 9999");
                       }
                       (from ? q.fromNumber : q.toNumber) = v.get<int>();
                   } else {
                       auto d = v.is_string() ? dayField(v.get<std::string>()) : std::nullopt;
                       if (!d) {
                           throw FieldError(key, "must be a date ddMMyy");
                       }
                       (from ? q.fromDate : q.toDate) = *d;
                   }
               }
               json summary = {
                   {"by", by}, {"detailed", q.detailed}, {"from", b["from"]}, {"to", b["to"]}};
               mutating(req, res, p, "fiscal-memory-report", summary,
                        [q](kasix::Printer &k) { return fiscalMemoryReport(k, q); });
           }));
    s.Put(route("/header/([0-9]{1,3})"),
          withBody([mutating](const httplib::Request &req, httplib::Response &res, Printer &p,
                              const json &b) {
              int line = std::atoi(std::string(req.matches[2]).c_str());
              if (line < 1 || line > 6) {
                  throw FieldError("line", "must be 1 to 6");
              }
              onlyFields(b, "", {"text"});
              if (!b.contains("text") || !b["text"].is_string()) {
                  throw FieldError("text", "must be a string");
              }
              std::string text = b["text"];
              if (auto bad = p.worker->printer().checkText(text, kasix::protocol::kPaperWidth)) {
                  throw FieldError("text", bad->problem);
              }
              mutating(req, res, p, "header", {{"line", line}, {"text", text}},
                       [line, text](kasix::Printer &k) { return setHeaderLine(k, line, text); });
          }));
    s.Post(route("/raw"), withBody([mutating](const httplib::Request &req, httplib::Response &res,
                                              Printer &p, const json &b) {
               onlyFields(b, "", {"command"});
               if (!b.contains("command") || !b["command"].is_string() ||
                   b["command"].get<std::string>().empty() ||
                   b["command"].get<std::string>().size() > 200) {
                   throw FieldError("command", "must be a command text of 1 to 200 characters");
               }
               std::string command = b["command"];
               // The journal keeps the command with an opening's password masked,
               // and the body's hash is taken over that masked text too.
               json summary = {{"command", korvan::maskPassword(command)}};
               mutating(req, res, p, "raw", summary,
                        [command](kasix::Printer &k) { return rawCommand(k, command); });
           }));
}

} // namespace service
