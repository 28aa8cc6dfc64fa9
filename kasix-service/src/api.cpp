/*
 * Answers the HTTP interface of the printers. handle() wraps the reply so that answers are logged,
 * and route() checks the request, then answers at once or gives work to a printer's worker. Reads
 * reach submit() without a request id; printer changes carry an id and a hash, so that the journal
 * and inflight_ can recognise a repeat. submit() queues a job or joins a running one and answers
 * with its result, or with 202 when the wait is over. jobsMutex_ guards the jobs and the stop
 * flag, logMutex_ the kept log lines. The workers are started by start().
 */
#include "api.h"

#include "json_input.h"
#include "ops.h"
#include "receipt.h"

#include <kasix/Kasix.h>
#include <kasix/printer.h>
#include <kasix/protocol.h>
#include <korvan/password_field.h>
#include <platform/utf.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>

namespace service {

using nlohmann::json;

// One request on its way through the routes.
struct Api::Call {
    http::Request req;
    http::Reply reply;
    // Filled by route(), which splits at the slashes before decoding. Even "/" gives one segment,
    // the empty string, so path[0] exists once the address was accepted.
    std::vector<std::string> path;             // the decoded segments
    std::map<std::string, std::string> query;  // decoded
    std::map<std::string, std::string> params; // of the route: "printer", "request", ...
    // Empty until route() has accepted an Origin header. Answers that are sent later take a copy,
    // since the Call does not live that long.
    std::vector<std::pair<std::string, std::string>> cors; // headers for an allowed origin
    bool answered = false;
    // Past this time submit() answers 410 instead of starting the work, unless the journal already
    // has the request. Without a value there is no deadline.
    std::optional<int64_t> notAfter; // ms since the epoch

    // Null when the header is missing, which keeps a missing header apart from an empty one;
    // headerOr() gives the fallback only for the former.
    const std::string *header(std::string_view name) const { return req.header(name); }
    std::string headerOr(std::string_view name, const std::string &fallback = "") const {
        const std::string *h = header(name);
        return h ? *h : fallback;
    }
};

namespace {

// A request's fault, before anything is queued.
struct Refusal {
    Reply reply;
};

// The message is written to follow the field's name: "amount" and "is required" give the detail
// "amount is required". The field is also sent on its own, so a client need not take the sentence
// apart.
Reply fieldProblem(const std::string &field, const std::string &message) {
    return problem(422, "invalid-field", "A field is not valid", field + " " + message,
                   {{"field", field}});
}

// Walks on by the decoded length, so a well-formed result must have a length of at least 1 or the
// loop would not end. An empty text is valid.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto d = platform::utf::decodeUtf8(s, i);
        if (!d.wellFormed) {
            return false;
        }
        i += d.length;
    }
    return true;
}

// -1 marks a character that is no hex digit; decoded() needs it to tell a broken escape from the
// value 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// %XX decoded; nothing for a broken escape, bytes that are not UTF-8 or a
// control character.
std::optional<std::string> decoded(std::string_view s, bool plusIsBlank) {
    // Escapes become bytes first and the result is judged as a whole, because one character may be
    // spread over several escapes: "%C4%8D" is two bytes that are valid UTF-8 only together.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() + 0 && i + 2 > s.size() - 1 + 1) {
                return std::nullopt;
            }
            // A digit beyond the end of the text reads as -1, so "%4" is refused just like "%4G".
            const int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The step of 2 and the loop's own step
            // together pass the three characters of the escape.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (plusIsBlank && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    if (!validUtf8(out)) {
        return std::nullopt;
    }
    // Checked after decoding, so that an escaped control character such as "%0A" is found too. The
    // blank, 0x20, passes.
    for (unsigned char c : out) {
        if (c < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    return out;
}

// The text of a header for the log and messages: printable ASCII, the rest
// escaped.
std::string printable(std::string_view s, size_t most = 200) {
    // The limit counts bytes of the input, not of the result: an escape takes four characters, so
    // 200 unprintable bytes become 800. The dots are added only when something was cut off.
    std::string out;
    for (unsigned char c : s.substr(0, most)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Backslash, x and two digits are four characters; the fifth place holds the closing
            // zero.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return s.size() > most ? out + "..." : out;
}

// Differences are collected over the whole of a instead of returning at the first one, so the
// loop's length does not depend on where the texts part. Unequal lengths are noted in diff
// beforehand, and the modulo keeps the index inside b when a is longer. An empty b never matches.
bool constantTimeEqual(const std::string &a, const std::string &b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    }
    return diff == 0 && !b.empty();
}

// The host part of a Host header ("127.0.0.1:8460", "[::1]:8460"); nothing
// when it is not a host and an optional numeric port.
std::optional<std::string> hostPart(const std::string &host) {
    // The name comes back in lower case, without the port but with its brackets: "LocalHost:8460"
    // gives "localhost" and "[::1]:8460" gives "[::1]". An empty text gives an empty name, not
    // nothing.
    std::string name = host, port;
    if (!host.empty() && host[0] == '[') {
        const size_t end = host.find(']');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        name = host.substr(0, end + 1);
        port = host.substr(end + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // port still begins with its colon here, so a size of 1 is a colon without a number and a size
    // of 6 allows five digits. Text after a closing bracket that does not start with a colon, as
    // in "[::1]x", is refused as well.
    if (!port.empty() && (port[0] != ':' || port.size() == 1 || port.size() > 6 ||
                          port.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return std::nullopt;
    }
    for (char &c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

// Loopback exactly: the name localhost, an address 127.a.b.c written as
// four numbers, or ::1; nothing that merely begins like them.
bool loopbackHost(const std::string &name) {
    // The comparison is exact, so the name must come in lower case, as hostPart() returns it.
    if (name == "localhost" || name == "[::1]" || name == "::1") {
        return true;
    }
    static const std::regex quad(R"(127\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3}))");
    std::smatch m;
    // regex_match wants the pattern to cover the whole name, so "127.0.0.1.x" does not pass.
    if (!std::regex_match(name, m, quad)) {
        return false;
    }
    for (int i = 1; i <= 3; ++i) {
        if (std::stoi(m[i]) > 255) {
            return false;
        }
    }
    return true;
}

// Gives two characters for each byte, so randomHex(4) is 8 characters long. Each thread has its
// own generator, so callers need no lock.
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

// "ddMMyy", a real day of 2000 to 2099.
std::optional<kasix::CivilDate> dayField(const std::string &s) {
    static const std::regex form("[0-9]{6}");
    if (!std::regex_match(s, form)) {
        return std::nullopt;
    }
    // Day, month and year stand at 0, 2 and 4: "290224" is 29 February 2024, the two digits of the
    // year being added to 2000.
    kasix::CivilDate d{2000 + std::stoi(s.substr(4, 2)), std::stoi(s.substr(2, 2)),
                       std::stoi(s.substr(0, 2))};
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Division by 4 is enough because the years run only from 2000 to 2099, and 2000 is itself a
    // leap year.
    const bool leap = d.year % 4 == 0;
    // The month is tested before it serves as an index into kDays, so the order of these
    // conditions matters. The table gives February 29 days and the last condition cuts it to 28 in
    // other years: "290223" is refused.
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
    // A missing field and one that is not text both become an empty string, which matches neither
    // pattern and so ends in the same FieldError as a badly written one.
    const std::string ds = b.contains("date") && b["date"].is_string() ? b["date"] : "";
    const std::string ts = b.contains("time") && b["time"].is_string() ? b["time"] : "";
    std::optional<kasix::CivilDate> day;
    if (std::regex_match(ds, dm, date)) {
        // Joined without its dashes, "05-03-24" becomes "050324", so dayField() can decide whether
        // the day exists.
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
        // Group 3 is the seconds with their colon, group 4 the digits alone. "10:30" has neither,
        // and the second is 0.
        t.second = tm[4].matched ? std::stoi(tm[4]) : 0;
        // The pattern alone would admit "24:00" or "10:60"; they fail here and fall through to the
        // throw below.
        if (t.hour <= 23 && t.minute <= 59 && t.second <= 59) {
            return t;
        }
    }
    throw FieldError("time", "must be a time of day HH:MM or HH:MM:SS");
}

// Turns a Reply into the HTTP response, the problem flag choosing the content type. CORS headers
// are not part of a Reply, so a sender that needs them must append them afterwards.
http::Response toResponse(const Reply &r) {
    http::Response out;
    out.status = r.status;
    out.headers = r.headers;
    out.headers.push_back(
        {"Content-Type", r.problem ? "application/problem+json" : "application/json"});
    // A text that is not UTF-8 can never stop an answer.
    out.body = r.body.dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

// Seconds with up to three places ("2", "0.5"), as milliseconds; nothing
// when it is not such a number.
std::optional<int> seconds(const std::string &s) {
    // Decimal<3> counts in thousandths, so its minor units are milliseconds here: "2" gives 2000
    // and "0.5" gives 500. The upper limit, 86400000, is one day and fits an int.
    auto v = kasix::Decimal<3>::parse(s, kasix::Rounding::HalfAwayFromZero);
    if (!v || v->minor() < 0 || v->minor() > 86400000) {
        return std::nullopt;
    }
    return static_cast<int>(v->minor());
}

// A whole number of at most 6 digits in [lo, hi], for query parameters.
std::optional<int> wholeNumber(const std::string &s, int lo, int hi) {
    // At most six digits keep stoi from overflowing. A sign, a blank or a decimal point is refused
    // too, as only digits may occur.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int v = std::stoi(s);
    if (v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

} // namespace

bool validRequestId(std::string_view id) {
    // submit() depends on there being no control characters, since it joins the printer's id and
    // the request id with a newline. Bytes from 0x80 up fail in both cases: as a signed char they
    // are negative, as an unsigned one too large.
    return !id.empty() && id.size() <= 100 &&
           std::all_of(id.begin(), id.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; });
}

// Opens a journal and builds a worker for each configured printer. The workers are not started
// here but in start(), when the timer function is known.
Api::Api(Config config, WorkerSettings workers) : config_(std::move(config)) {
    std::error_code ec;
    std::filesystem::create_directories(config_.journalDir, ec);
    // The driver's settings of the host (the operator password, the code
    // page, the support log), read once; each printer's port by its own
    // settings, given explicitly.
    const kasix::DriverSettings driver = kasix::DriverSettings::fromEnvironment();
    const std::string version = platform::utf::toUtf8(kasix::Kasix().VerzijaKasix());
    std::vector<std::pair<std::string, Journal *>> journals;
    workers.queueLimit = config_.queueLimit;
    for (size_t i = 0; i < config_.printers.size(); ++i) {
        const PrinterConfig &pc = config_.printers[i];
        Printer p;
        // Held by pointer, so the worker's reference and the hub's pointer to the journal stay
        // good when the Printer is moved into the map below. Each printer has its own database
        // file, named after its id.
        p.journal = std::make_unique<Journal>(
            (std::filesystem::path(config_.journalDir) / (pc.id + ".sqlite")).string());
        // Done before this printer's worker exists, so no request of the present run can be marked
        // as interrupted.
        if (const int n = p.journal->markInterrupted(); n > 0) {
            log("printer " + pc.id + ": " + std::to_string(n) +
                " request(s) were interrupted by the last stop");
        }
        journals.emplace_back(pc.id, p.journal.get());
        p.driverVersion = version;
        const PrinterPlace place{"printers[" + std::to_string(i) + "]", pc.port};
        p.worker = std::make_unique<PrinterWorker>(
            pc, place, std::make_unique<kasix::Printer>(driver), *p.journal, workers,
            [this](const std::string &id, const PrinterState &s) {
                log("printer " + id + ": " + reasonCode(s.reason) + ": " + s.sentence);
                // The hub needs all the journals and is therefore made after the workers. A state
                // reported before that is logged but not published.
                if (events_) {
                    events_->publish(id, "printer-state", s.json());
                }
            });
        // order_ keeps the order of the configuration for the lists in the answers; printers_
        // serves the look-up by id.
        order_.push_back(pc.id);
        printers_.emplace(pc.id, std::move(p));
    }
    events_ = std::make_unique<EventHub>(std::move(journals));
}

Api::~Api() {
    stop();
}

// after_ is stored before the workers start. It may be empty: then there is no heartbeat, and no
// 202 is sent when a wait runs out.
void Api::start(After after) {
    after_ = std::move(after);
    for (auto &[id, p] : printers_) {
        p.worker->start();
    }
    heartbeat();
}

void Api::stop() {
    {
        // Only the first call goes on, so the destructor may follow an explicit stop(). The lock
        // covers just the flag and is free again while the workers are being stopped.
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    for (auto &[id, p] : printers_) {
        p.worker->stop();
    }
}

// Each run schedules the next one 15 seconds later, so the single call in start() keeps it going.
// Another call from elsewhere would begin a second chain beside the first.
void Api::heartbeat() {
    if (!after_) {
        return;
    }
    after_(std::chrono::milliseconds(15000), [this] {
        events_->heartbeat();
        heartbeat();
    });
}

// The status alone chooses the title, and one that is not listed is called "Bad request", so a new
// status needs its own line here.
http::Response Api::problemResponse(int status, const std::string &type,
                                    const std::string &detail) {
    const char *title = status == 413   ? "The body is too large"
                        : status == 431 ? "The headers are too large"
                        : status == 408 ? "The request took too long"
                        : status == 503 ? "The service is busy"
                        : status == 414 ? "The address is too long"
                                        : "Bad request";
    return toResponse(problem(status, type, title, detail));
}

// Null means that the 404 has already been sent: the caller must return without answering again.
Api::Printer *Api::printer(Call &c) {
    auto it = printers_.find(c.params["printer"]);
    if (it == printers_.end()) {
        c.answered = true;
        Reply r = problem(404, "unknown-printer", "No such printer",
                          "no printer has the id \"" + printable(c.params["printer"]) + "\"");
        c.reply(toResponse(r));
        return nullptr;
    }
    return &it->second;
}

json Api::requestJson(const JournalRequest &r, Journal &j, bool withSteps) {
    // A stored text that is empty or not JSON becomes null, so one unreadable entry does not make
    // the whole answer fail. The false tells parse not to throw but to return a discarded value.
    auto parsed = [](const std::string &text) {
        if (text.empty()) {
            return json(nullptr);
        }
        json v = json::parse(text, nullptr, false);
        return v.is_discarded() ? json(nullptr) : v;
    };
    json out = {{"request_id", r.id},
                {"kind", r.kind},
                {"state", r.state},
                {"http_status", r.httpStatus},
                {"created", r.created},
                {"updated", r.updated},
                {"summary", parsed(r.summary)},
                {"result", parsed(r.result)}};
    // The steps cost one more journal look-up for each request, so the list of recent requests
    // does without them.
    if (withSteps) {
        json steps = json::array();
        for (const auto &s : j.steps(r.printer, r.id)) {
            steps.push_back({{"step", s.name}, {"state", s.state}});
        }
        out["steps"] = steps;
    }
    return out;
}

// Put together from the journal and the worker without queueing a job. The values are read one
// after another, so on a busy printer they may belong to slightly different moments.
json Api::printerJson(const std::string &id, Printer &p) {
    json unfinished = json::array();
    for (const auto &u : p.journal->unfinished(id)) {
        unfinished.push_back(requestJson(u, *p.journal, true));
    }
    return {{"id", id},
            {"port", p.worker->config().port},
            {"driver_version", p.driverVersion},
            {"port_open", p.worker->portOpen()},
            {"state", p.worker->state().json()},
            {"queue",
             {{"length", p.worker->queued()},
              {"limit", p.worker->queueLimit()},
              {"current", p.worker->currentJob()}}},
            {"unfinished", unfinished}};
}

// Queues work for the printer, or joins the same request already under way, and answers with the
// result or a 202. An empty requestId means a read: no joining and no job events. The work is
// wrapped in layers, so a job with an id first tells "running", then checks its deadline, then
// does the work proper.
void Api::submit(Call &c, Printer &p, const std::string &what, Work work, int defaultWaitMs,
                 const std::string &requestId, const std::string &hash) {
    std::shared_ptr<Job> job;
    const std::string id = p.worker->config().id;
    // The printer's id is part of the key, so the same request id sent to two printers makes two
    // separate requests.
    const std::string key = id + "\n" + requestId;
    if (c.notAfter) {
        // Checked when the work begins, after whatever waited in the queue.
        Journal *journal = p.journal.get();
        work = [inner = std::move(work), deadline = *c.notAfter, journal, id,
                requestId](Context &x) {
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            // A late request that the journal already knows still goes to the inner work, because
            // "nothing was sent" could not be claimed for it. A read has no id and expires
            // whenever it is late.
            if (now >= deadline && (requestId.empty() || !journal->find(id, requestId))) {
                Reply r = problem(410, "expired", "The request expired",
                                  "its time ran out before the printer was free; nothing was sent",
                                  {{"request_id", requestId}});
                r.nothingDone = true;
                return r;
            }
            return inner(x);
        };
    }
    {
        // Held from the look-up until the entry in inflight_ is made; otherwise two copies of a
        // request arriving together would both find nothing and be queued twice. c.reply() logs
        // under this lock, so logMutex_ is taken inside jobsMutex_ and must not be held when
        // jobsMutex_ is taken.
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (!requestId.empty()) {
            auto it = inflight_.find(key);
            if (it != inflight_.end()) {
                // inflight_ does not keep a job alive, so lock() gives null once the job is gone.
                // A finished job is not joined either: the repeat becomes a new job.
                auto running = it->second.first.lock();
                if (running && !running->done()) {
                    // Joining on the id alone would give this caller the result of a different
                    // request, so the hashes must agree as well.
                    if (it->second.second != hash) {
                        c.reply(toResponse(
                            problem(422, "idempotency-key-reused",
                                    "The request id was used for another request",
                                    "a request with this id and another body is in progress",
                                    {{"request_id", requestId}})));
                        return;
                    }
                    // The repeat shares the running job: its own work is dropped, nothing more is
                    // queued, and both callers get the one result.
                    job = running;
                }
            }
        }
        if (!job) {
            // The counter keeps the ids of one run apart; the random part makes it unlikely that
            // an id remembered from an earlier run meets a new job.
            const std::string jobId = "j" + std::to_string(nextJob_++) + "-" + randomHex(4);
            if (!requestId.empty()) {
                // A request that changes the printer tells its progress on
                // /events: queued, running, done (with the answer's status).
                EventHub *hub = events_.get();
                const json about = {{"job", jobId}, {"what", what}, {"request_id", requestId}};
                work = [hub, id, about, inner = std::move(work)](Context &x) {
                    json running = about;
                    running["state"] = "running";
                    hub->tell(id, "job", running);
                    return inner(x);
                };
                job = std::make_shared<Job>(jobId, id, what, std::move(work));
                job->onDone([hub, id, about](const Reply &r) {
                    json done = about;
                    done["state"] = "done";
                    done["status"] = r.status;
                    hub->tell(id, "job", done);
                });
                json queued = about;
                queued["state"] = "queued";
                // Told before the worker gets the job; afterwards the worker's "running" could
                // overtake it.
                hub->tell(id, "job", queued);
            } else {
                job = std::make_shared<Job>(jobId, id, what, std::move(work));
            }
            if (!p.worker->submit(job)) {
                // Listeners have already heard "queued", so a refusal must close the job for them
                // with "done" and the status 503.
                if (!requestId.empty()) {
                    events_->tell(id, "job",
                                  {{"job", jobId},
                                   {"what", what},
                                   {"request_id", requestId},
                                   {"state", "done"},
                                   {"status", 503}});
                }
                Reply r = problem(503, "queue-full", "The printer's queue is full",
                                  "the printer \"" + id + "\" has " +
                                      std::to_string(p.worker->queued()) + " requests waiting");
                r.headers.push_back({"Retry-After", "2"});
                c.reply(toResponse(r));
                return;
            }
            jobs_.push_back(job);
            // The oldest finished jobs are forgotten; a queued or running one
            // never is.
            for (auto it = jobs_.begin(); jobs_.size() > 1000 && it != jobs_.end();) {
                // New jobs are added at the end, so the search begins with the oldest. With 1003
                // jobs of which only the first is still running, the next three are erased and the
                // first stays. When too few are finished, the list remains longer than 1000.
                it = (*it)->done() ? jobs_.erase(it) : std::next(it);
            }
            if (!requestId.empty()) {
                inflight_[key] = {job, hash};
            }
            // Entries whose job no longer exists are swept out with each new job. jobs_ holds the
            // jobs, so an entry lasts at least until its job is forgotten there.
            for (auto it = inflight_.begin(); it != inflight_.end();) {
                it = it->second.first.expired() ? inflight_.erase(it) : std::next(it);
            }
        }
    }
    int wait = defaultWaitMs;
    // The query parameter wins over the Prefer header. Once it is present the header is not looked
    // at, even if the value is unreadable; an unreadable value leaves the default.
    if (auto w = c.query.find("wait"); w != c.query.end()) {
        wait = seconds(w->second).value_or(wait);
    } else if (const std::string *prefer = c.header("Prefer")) {
        // In "respond-async, wait=2.5" group 2 is "2.5", which gives 2500 ms. The first group
        // demands the start or a separator, so a longer name that merely ends in "wait" is not
        // taken.
        static const std::regex form(R"((^|[ ,;])wait=([0-9]+(\.[0-9]+)?))");
        std::smatch m;
        if (std::regex_search(*prefer, m, form)) {
            wait = seconds(m[2]).value_or(wait);
        }
    }
    // Applies to the default as well: no request waits longer than maxWaitMs before its 202.
    wait = std::min(wait, config_.maxWaitMs);
    // One answer: the job's, or the 202 once the wait is over.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // Copied rather than referenced, because the callbacks may run after handle() has returned and
    // the Call is gone.
    http::Reply reply = c.reply;
    const auto cors = c.cors;
    auto send = [reply, cors](http::Response r) {
        r.headers.insert(r.headers.end(), cors.begin(), cors.end());
        reply(std::move(r));
    };
    const std::string location = "/printers/" + id + "/jobs/" + job->id();
    const std::string requestUrl =
        requestId.empty() ? "" : "/printers/" + id + "/requests/" + requestId;
    auto accepted = [job, location, requestUrl, once, send] {
        if (once->exchange(true)) {
            return;
        }
        Reply r;
        r.status = 202;
        r.body = {{"job", job->id()}, {"state", job->state()}, {"location", location}};
        if (!requestUrl.empty()) {
            r.body["request"] = requestUrl;
        }
        // Points to the request when there is one, since the journal can still be asked after
        // jobs_ has forgotten the job.
        r.headers.push_back({"Location", requestUrl.empty() ? location : requestUrl});
        send(toResponse(r));
    };
    // Without a wait the 202 goes out at once and no callback is registered. A job that is already
    // done passes this by, so its result is sent instead.
    if (wait <= 0 && !job->done()) {
        accepted();
        return;
    }
    job->onDone([once, send](const Reply &r) {
        if (!once->exchange(true)) {
            send(toResponse(r));
        }
    });
    // If the job has answered by now, no timer is needed. If it ends after this check, the timer
    // finds once already taken and does nothing.
    if (!once->load() && after_) {
        after_(std::chrono::milliseconds(wait), accepted);
    }
}

// Runs a change through journaled() under the client's request id. A client that sent none gets a
// new "auto-" id each time, so its repeats cannot be recognised.
void Api::mutating(Call &c, Printer &p, const std::string &kind, json summary,
                   std::function<Reply(Context &)> work) {
    const std::string id = c.headerOr("Idempotency-Key").empty() ? "auto-" + randomHex(12)
                                                                 : c.headerOr("Idempotency-Key");
    RequestKey key{p.worker->config().id, id, kind, "", std::move(summary)};
    // Taken over the kind and the checked summary, not the raw body, so what a route puts into its
    // summary decides what counts as the same request. For "cash", leaving out the direction and
    // sending "in" lead to the same hash.
    key.hash = bodyHash(kind + "\n" + key.summary.dump());
    Journal &j = *p.journal;
    const std::string hash = key.hash;
    submit(
        c, p, kind,
        [&j, key, work](Context &ctx) {
            return journaled(j, key, [&ctx, &work] { return work(ctx); });
        },
        config_.defaultWaitMs, id, hash);
}

void Api::log(const std::string &line) {
    std::fprintf(stderr, "kasix-service: %s\n", line.c_str());
    // The kept lines carry their time (the system's log adds its own to the
    // standard error's).
    namespace c = std::chrono;
    // Date and time come from one reading of the clock: the whole days give the date, what is left
    // over gives the time of day. Both are UTC, hence the Z at the end.
    const auto now = c::floor<c::seconds>(c::system_clock::now());
    const auto day = c::floor<c::days>(now);
    const c::year_month_day date{day};
    const c::hh_mm_ss<c::seconds> time{now - day};
    char at[32];
    std::snprintf(at, sizeof at, "%04d-%02u-%02uT%02d:%02d:%02dZ ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    // Covers only the kept lines, which the log route reads under the same lock. One line is added
    // at a time, so dropping one is enough to stay at 500.
    std::lock_guard<std::mutex> lock(logMutex_);
    logTail_.push_back(at + line);
    if (logTail_.size() > 500) {
        logTail_.pop_front();
    }
}

// In the order of the configuration. The journals remain owned by printers_, so the pointers must
// not be used after this object is gone.
std::vector<std::pair<std::string, Journal *>> Api::journals() {
    std::vector<std::pair<std::string, Journal *>> out;
    for (const auto &id : order_) {
        out.emplace_back(id, printers_.at(id).journal.get());
    }
    return out;
}

json Api::printerState(const std::string &id) {
    // An id that is not configured gives JSON null rather than an exception.
    auto it = printers_.find(id);
    return it == printers_.end() ? json(nullptr) : it->second.worker->state().json();
}

void Api::handle(http::Request req, http::Reply reply, std::optional<int64_t> notAfter) {
    auto c = std::make_shared<Call>();
    c->req = std::move(req);
    c->notAfter = notAfter;
    const std::string method = c->req.method, target = c->req.target;
    // Answers to this request pass through here, a job's late one included, and so get the two
    // headers and their log line. Method and target are copied because the Call may be gone by
    // then. this is held too, so the Api must outlive the answers still to come.
    c->reply = [this, reply, method, target](http::Response r) {
        r.headers.push_back({"Cache-Control", "no-store"});
        r.headers.push_back({"X-Content-Type-Options", "nosniff"});
        log(printable(method, 16) + " " + printable(target) + " " + std::to_string(r.status));
        reply(std::move(r));
    };
    try {
        // Checks in route() may simply throw: a FieldError becomes a 422 naming the field, another
        // standard exception a 500. They must throw before an answer is sent or work is submitted,
        // or the request would be answered twice.
        route(*c);
    } catch (const FieldError &e) {
        c->reply(toResponse(fieldProblem(e.field(), e.what())));
    } catch (const std::exception &e) {
        c->reply(toResponse(problem(500, "internal", "The service failed", e.what())));
    }
}

// Encoding, address, host, origin, token and key are checked in this order before the routes,
// which may therefore rely on them. A check that fails answers and returns; a return without an
// answer would leave the client waiting.
void Api::route(Call &c) {
    // Holds c by reference and so may be used only while route() runs. Work that answers later
    // needs its own copies, as in submit().
    auto answer = [&c](const Reply &r) {
        http::Response resp = toResponse(r);
        resp.headers.insert(resp.headers.end(), c.cors.begin(), c.cors.end());
        c.reply(std::move(resp));
    };
    // Bytes that are not UTF-8 anywhere: refused before anything else.
    for (const auto &[name, value] : c.req.headers) {
        if (!validUtf8(name) || !validUtf8(value)) {
            answer(
                problem(400, "invalid-utf8", "The request is not UTF-8",
                        "the header \"" + printable(name) + "\" holds bytes that are not UTF-8"));
            return;
        }
    }
    const std::string &target = c.req.target;
    const size_t q = target.find('?');
    // Without a question mark q is npos, and substr takes the whole target.
    const std::string pathText = target.substr(0, q);
    if (pathText.empty() || pathText[0] != '/') {
        answer(problem(400, "bad-request", "Bad request", "the request target is not a path"));
        return;
    }
    // Cut at the slashes before decoding, so "/printers/a%2Fb" has two segments, the second being
    // "a/b". The <= lets "/" and a slash at the end give an empty segment.
    for (size_t at = 1; at <= pathText.size();) {
        const size_t slash = std::min(pathText.find('/', at), pathText.size());
        // A plus sign stays itself in a path; only the query below takes it for a blank.
        auto segment = decoded(std::string_view(pathText).substr(at, slash - at), false);
        if (!segment) {
            answer(problem(400, "invalid-utf8", "The address is not valid",
                           "a part of the path is not UTF-8, holds a control character or a "
                           "broken %-escape"));
            return;
        }
        c.path.push_back(*segment);
        at = slash + 1;
    }
    if (q != std::string::npos) {
        const std::string query = target.substr(q + 1);
        // Empty parts, as in "a=1&&b=2", are skipped, and a name without "=" gets an empty value.
        // When a name is repeated, the last value stays.
        for (size_t at = 0; at <= query.size();) {
            const size_t amp = std::min(query.find('&', at), query.size());
            const std::string part = query.substr(at, amp - at);
            at = amp + 1;
            if (part.empty()) {
                continue;
            }
            const size_t eq = part.find('=');
            auto name = decoded(part.substr(0, eq), true);
            auto value = decoded(eq == std::string::npos ? "" : part.substr(eq + 1), true);
            if (!name || !value) {
                answer(problem(400, "invalid-utf8", "The address is not valid",
                               "a query parameter is not UTF-8, holds a control character or a "
                               "broken %-escape"));
                return;
            }
            c.query[*name] = *value;
        }
    }
    // Checked for every route, even for those that do not read the body.
    if (!validUtf8(c.req.body)) {
        answer(problem(400, "invalid-utf8", "The body is not UTF-8",
                       "the body holds bytes that are not UTF-8"));
        return;
    }

    // Without a token only loopback names: a page of another site that makes
    // its name point to this machine still names its own host here.
    const std::string *host = c.header("Host");
    if (config_.token.empty()) {
        // A missing or malformed Host counts as foreign. The port plays no part in the comparison,
        // and besides the loopback names the host part of the configured address is accepted.
        const auto name = host ? hostPart(*host) : std::nullopt;
        const auto listen = hostPart(config_.address);
        if (!name || !(loopbackHost(*name) || (listen && *name == *listen))) {
            answer(problem(403, "host-forbidden", "The host name is not this service's",
                           "requests must name a loopback host (localhost, 127.0.0.1, [::1])"));
            return;
        }
    }
    // Origins: the configured ones and the service's own page.
    if (const std::string *origin = c.header("Origin")) {
        // The scheme and the Host header with its port, compared letter by letter: a page served
        // from another port of the same machine has another origin and must be configured.
        const std::string own =
            std::string(c.req.secure ? "https://" : "http://") + (host ? *host : std::string());
        const bool configured =
            std::find(config_.allowedOrigins.begin(), config_.allowedOrigins.end(), *origin) !=
            config_.allowedOrigins.end();
        if (!configured && *origin != own) {
            answer(problem(403, "origin-forbidden", "The origin is not allowed",
                           "the origin \"" + printable(*origin) + "\" is not in allowed_origins"));
            return;
        }
        // answer() adds these from here on. The accepted origin is echoed instead of "*", so Vary
        // tells caches that the answer depends on it.
        c.cors = {{"Access-Control-Allow-Origin", *origin},
                  {"Vary", "Origin"},
                  {"Access-Control-Expose-Headers", "Location, Retry-After, Idempotent-Replayed"}};
        // Stands before the token check because a browser sends its preflight without the
        // Authorization header.
        if (c.req.method == "OPTIONS") {
            http::Response r;
            r.status = 204;
            r.headers = c.cors;
            r.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS"});
            r.headers.push_back({"Access-Control-Allow-Headers",
                                 "Authorization, Content-Type, Idempotency-Key, Prefer, "
                                 "Last-Event-ID"});
            r.headers.push_back({"Access-Control-Max-Age", "600"});
            // The private-network preflight of a public page: answered for
            // the configured origins only.
            if (configured && c.headerOr("Access-Control-Request-Private-Network") == "true") {
                r.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
            }
            c.reply(std::move(r));
            return;
        }
    }
    // Only an OPTIONS without an Origin gets this far; with one it was answered or refused above.
    if (c.req.method == "OPTIONS") {
        http::Response r;
        r.status = 204;
        r.headers.push_back({"Allow", "GET, POST, PUT, OPTIONS"});
        c.reply(std::move(r));
        return;
    }
    // These need no token, since a browser that opens an address sends no bearer token of its own
    // accord. The other resources, readyz and openapi.json among them, do need it.
    const bool page = c.req.method == "GET" && c.path.size() == 1 &&
                      (c.path[0].empty() || c.path[0] == "healthz" || c.path[0] == "favicon.ico");
    if (!config_.token.empty() && !page) {
        // A missing header is compared as an empty text and fails by its length.
        if (!constantTimeEqual(c.headerOr("Authorization"), "Bearer " + config_.token)) {
            Reply r = problem(401, "token-required", "A valid access token is required",
                              "send the configured token as Authorization: Bearer");
            r.headers.push_back({"WWW-Authenticate", "Bearer"});
            answer(r);
            return;
        }
    }
    // Checked for reads too, although they do not use it. An empty header is refused here, so an
    // empty key further down means that none was sent.
    if (const std::string *k = c.header("Idempotency-Key")) {
        if (!validRequestId(*k)) {
            answer(problem(400, "invalid-idempotency-key", "The Idempotency-Key is not valid",
                           "an Idempotency-Key is 1 to 100 printable ASCII characters without "
                           "blanks"));
            return;
        }
    }

    // The routes.
    const std::string &m = c.req.method;
    const auto &p = c.path;
    // "*" stands for exactly one segment, whatever it holds. The number of segments must agree, so
    // after a match with four of them p[3] may be read without another check.
    auto is = [&p](std::initializer_list<const char *> want) {
        if (p.size() != want.size()) {
            return false;
        }
        size_t i = 0;
        for (const char *w : want) {
            if (std::string(w) != "*" && p[i] != w) {
                return false;
            }
            ++i;
        }
        return true;
    };
    // On false the 405 has already been sent, so the caller only has to return.
    auto only = [&](const char *method) {
        if (m == method) {
            return true;
        }
        Reply r = problem(405, "method-not-allowed", "Method not allowed",
                          "this resource answers " + std::string(method));
        r.headers.push_back({"Allow", method});
        answer(r);
        return false;
    };
    // An empty body counts as {}, so a report can be ordered by a POST without content. When
    // nothing comes back, the 400 or 422 has already been sent.
    auto body = [&]() -> std::optional<json> {
        if (c.req.body.empty()) {
            return json::object();
        }
        JsonError error;
        auto parsed = parseJson(c.req.body, error);
        if (!parsed) {
            answer(problem(400, "malformed-json", "The body is not valid JSON", error.message,
                           {{"byte", error.byte}}));
            return std::nullopt;
        }
        if (!parsed->is_object()) {
            answer(fieldProblem("(body)", "must be a JSON object"));
            return std::nullopt;
        }
        return parsed;
    };

    if (is({""})) {
        if (only("GET")) {
            http::Response r;
            r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                         {"Content-Security-Policy",
                          "default-src 'self'; script-src 'unsafe-inline'; style-src "
                          "'unsafe-inline'; frame-ancestors 'none'"},
                         {"Cache-Control", "no-store"}};
            r.body = kPageHtml;
            c.reply(std::move(r));
        }
        return;
    }
    if (is({"favicon.ico"}) && c.req.method == "GET") {
        // The page has no icon: a browser that asks gets nothing, not a
        // problem (nor, with a token, a refusal).
        http::Response r;
        r.status = 204;
        c.reply(std::move(r));
        return;
    }
    if (is({"openapi.json"})) {
        if (only("GET")) {
            http::Response r;
            r.headers = {{"Content-Type", "application/json"}};
            r.body = kOpenApiJson;
            r.headers.insert(r.headers.end(), c.cors.begin(), c.cors.end());
            c.reply(std::move(r));
        }
        return;
    }
    // Says only that the service answers, without looking at a printer or a journal; readyz does
    // that.
    if (is({"healthz"})) {
        if (only("GET")) {
            Reply r;
            r.body = {{"status", "ok"}};
            answer(r);
        }
        return;
    }
    if (is({"readyz"})) {
        if (only("GET")) {
            json list = json::array();
            bool ready = true;
            // Goes on after a printer that is not ready, so the list is complete in a 503 as well.
            // With no printer configured the answer is 200.
            for (const auto &id : order_) {
                Printer &pr = printers_.at(id);
                const PrinterState s = pr.worker->state();
                // The journal counts as much as the printer: "ready" can be false because of it
                // alone, which is why journal_writable is told separately.
                const bool writable = pr.journal->writable();
                ready = ready && s.ready && writable;
                list.push_back({{"id", id},
                                {"ready", s.ready && writable},
                                {"reason", reasonCode(s.reason)},
                                {"sentence", s.sentence},
                                {"journal_writable", writable}});
            }
            Reply r;
            r.status = ready ? 200 : 503;
            r.body = {{"ready", ready}, {"printers", list}};
            if (!fingerprint_.empty()) {
                r.body["certificate_sha256"] = fingerprint_;
            }
            answer(r);
        }
        return;
    }
    if (is({"events"})) {
        if (only("GET")) {
            http::Response r;
            r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
            r.headers.insert(r.headers.end(), c.cors.begin(), c.cors.end());
            // The header wins. The parameter serves clients that cannot set headers, such as a
            // browser's EventSource on its first connection.
            const std::string last = c.headerOr(
                "Last-Event-ID", c.query.count("last_event_id") ? c.query["last_event_id"] : "");
            EventHub *hub = events_.get();
            r.stream = [hub, last](std::shared_ptr<http::EventStream> s) {
                // "retry" is the event stream's own field for the delay before reconnecting, in
                // milliseconds. It is sent before subscribing, so that it stands ahead of the
                // events.
                s->send("retry: 2000\n\n");
                hub->subscribe(std::move(s), last);
            };
            c.reply(std::move(r));
        }
        return;
    }
    if (is({"log"})) {
        if (only("GET")) {
            size_t lines = 100;
            if (c.query.count("lines")) {
                auto n = wholeNumber(c.query["lines"], 1, 500);
                if (!n) {
                    answer(fieldProblem("lines", "must be a whole number from 1 to 500"));
                    return;
                }
                lines = static_cast<size_t>(*n);
            }
            json out = json::array();
            {
                std::lock_guard<std::mutex> lock(logMutex_);
                // The comparison keeps the unsigned subtraction from wrapping: with 500 kept lines
                // and 100 wanted the copy starts at index 400, with only 30 kept at 0.
                const size_t from = logTail_.size() > lines ? logTail_.size() - lines : 0;
                for (size_t i = from; i < logTail_.size(); ++i) {
                    out.push_back(logTail_[i]);
                }
            }
            Reply r;
            r.body = {{"lines", out}};
            answer(r);
        }
        return;
    }
    if (is({"printers"})) {
        if (only("GET")) {
            json list = json::array();
            for (const auto &id : order_) {
                list.push_back(printerJson(id, printers_.at(id)));
            }
            Reply r;
            r.body = {{"printers", list}};
            if (!fingerprint_.empty()) {
                r.body["certificate_sha256"] = fingerprint_;
            }
            answer(r);
        }
        return;
    }
    if (p.size() < 2 || p[0] != "printers") {
        answer(problem(404, "not-found", "Not found", "no such resource"));
        return;
    }
    c.params["printer"] = p[1];
    Printer *pr = printer(c);
    if (pr == nullptr) {
        return;
    }
    const std::string id = p[1];
    if (p.size() == 2) {
        if (only("GET")) {
            Reply r;
            r.body = printerJson(id, *pr);
            answer(r);
        }
        return;
    }
    // A read needs the printer too, so it goes through the same queue as the changes. It has no
    // request id: it is not journaled, and asking again makes a new job.
    auto reading = [&](const char *what, Work work) {
        if (only("GET")) {
            submit(c, *pr, what, std::move(work), config_.defaultWaitMs);
        }
    };
    if (is({"printers", "*", "status"})) {
        reading("status", [](Context &x) { return readStatus(x.printer); });
        return;
    }
    if (is({"printers", "*", "day-totals"})) {
        reading("day totals", [](Context &x) { return dayTotals(x.printer); });
        return;
    }
    if (is({"printers", "*", "fiscal-memory-totals"})) {
        // Both days are checked before anything is queued. A missing parameter is treated as an
        // empty text and refused with the same message as a wrong one.
        kasix::CivilDate range[2];
        const char *keys[] = {"from", "to"};
        for (int i = 0; i < 2; ++i) {
            auto d = dayField(c.query.count(keys[i]) ? c.query[keys[i]] : "");
            if (!d) {
                answer(fieldProblem(keys[i], "must be a date ddMMyy"));
                return;
            }
            range[i] = *d;
        }
        reading("fiscal-memory totals", [from = range[0], to = range[1]](Context &x) {
            return fiscalMemoryTotals(x.printer, from, to);
        });
        return;
    }
    if (is({"printers", "*", "requests"})) {
        if (only("GET")) {
            int limit = 20;
            if (c.query.count("limit")) {
                auto n = wholeNumber(c.query["limit"], 1, 200);
                if (!n) {
                    answer(fieldProblem("limit", "must be a whole number from 1 to 200"));
                    return;
                }
                limit = *n;
            }
            json list = json::array();
            for (const auto &r : pr->journal->recent(id, limit)) {
                list.push_back(requestJson(r, *pr->journal, false));
            }
            Reply out;
            out.body = {{"requests", list}};
            answer(out);
        }
        return;
    }
    if (is({"printers", "*", "requests", "*"})) {
        if (only("GET")) {
            // The journal is asked directly, so the answer does not wait its turn in the printer's
            // queue.
            auto r = pr->journal->find(id, p[3]);
            if (!r) {
                answer(problem(404, "unknown-request", "No such request",
                               "the journal has no request \"" + printable(p[3]) + "\""));
                return;
            }
            Reply out;
            out.body = requestJson(*r, *pr->journal, true);
            answer(out);
        }
        return;
    }
    if (is({"printers", "*", "requests", "*", "abandon"})) {
        // A body that is sent must be a JSON object, but its content is not used. Both calls have
        // answered by themselves when they fail.
        if (!only("POST") || !body()) {
            return;
        }
        Journal &j = *pr->journal;
        const std::string rid = p[3];
        auto r = j.find(id, rid);
        if (!r) {
            answer(problem(404, "unknown-request", "No such request",
                           "the journal has no request \"" + printable(rid) + "\""));
            return;
        }
        // A request in another state may be given up. The refusal gives the present state as a
        // field of its own as well, so a client can tell "still running" from "already settled".
        if (r->state == "done" || r->state == "running" || r->state == "abandoned") {
            answer(problem(409, "not-abandonable", "The request cannot be abandoned",
                           "the request \"" + printable(rid) + "\" is " + r->state +
                               (r->state == "running" ? ": it is being carried out" : ""),
                           {{"request_id", rid}, {"state", r->state}}));
            return;
        }
        j.setState(id, rid, "abandoned");
        events_->publish(id, "request-abandoned", {{"request_id", rid}, {"was", r->state}});
        Reply out;
        out.body = {{"request_id", rid}, {"state", "abandoned"}, {"was", r->state}};
        answer(out);
        return;
    }
    if (is({"printers", "*", "jobs", "*"})) {
        if (!only("GET")) {
            return;
        }
        std::shared_ptr<Job> job;
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            for (const auto &j : jobs_) {
                // The printer must agree too, so a job is unknown under another printer's address.
                // The shared pointer keeps the job alive after the lock is released, even if
                // submit() drops it from jobs_ meanwhile.
                if (j->id() == p[3] && j->printer() == id) {
                    job = j;
                }
            }
        }
        if (!job) {
            answer(
                problem(404, "unknown-job", "No such job", "the job is unknown or was forgotten"));
            return;
        }
        // Unlike submit(), this does not wait by default: without the parameter, or with an
        // unreadable one, an unfinished job gets its 202 at once.
        int wait = 0;
        if (c.query.count("wait")) {
            wait = std::min(seconds(c.query["wait"]).value_or(0), config_.maxWaitMs);
        }
        // As in submit(), the timer and the job compete for one answer, and what the callbacks
        // need is copied because the Call may be gone.
        auto once = std::make_shared<std::atomic<bool>>(false);
        http::Reply reply = c.reply;
        const auto cors = c.cors;
        auto pending = [job, once, reply, cors] {
            if (!once->exchange(true)) {
                Reply r;
                r.status = 202;
                r.body = {{"job", job->id()}, {"state", job->state()}};
                http::Response resp = toResponse(r);
                resp.headers.insert(resp.headers.end(), cors.begin(), cors.end());
                reply(std::move(resp));
            }
        };
        if (wait == 0 && !job->done()) {
            pending();
            return;
        }
        job->onDone([once, reply, cors](const Reply &r) {
            if (!once->exchange(true)) {
                http::Response resp = toResponse(r);
                resp.headers.insert(resp.headers.end(), cors.begin(), cors.end());
                reply(std::move(resp));
            }
        });
        if (!once->load() && after_) {
            after_(std::chrono::milliseconds(wait), pending);
        }
        return;
    }

    // Mutating requests: the body is read and checked whole here, before
    // anything is queued; the work runs journaled on the worker.
    if (is({"printers", "*", "receipts"})) {
        if (!only("POST")) {
            return;
        }
        auto b = body();
        if (!b) {
            return;
        }
        // Comes before the check for the key, so a receipt with a wrong field and no key is
        // refused for the field first.
        ReceiptRequest receipt = parseReceipt(*b, pr->worker->printer());
        if (!c.header("Idempotency-Key") && !config_.allowReceiptsWithoutKey) {
            answer(problem(428, "idempotency-key-required", "A receipt needs an Idempotency-Key",
                           "send the receipt with an Idempotency-Key header: a receipt sent again "
                           "without one would print twice (allow_receipts_without_key allows it "
                           "for hosts that cannot)"));
            return;
        }
        json summary = {{"kind", receipt.refund ? "refund" : "sale"},
                        {"lines", receipt.lines.size()},
                        {"expected_total", moneyJson(expectedTotal(receipt))}};
        // An "auto-" id is reached only when receipts without a key are allowed; the check above
        // has turned the others away.
        const std::string rid = c.headerOr("Idempotency-Key").empty()
                                    ? "auto-" + randomHex(12)
                                    : c.headerOr("Idempotency-Key");
        // Unlike in mutating(), the hash covers the whole body. It is taken from the parsed JSON
        // written out again, with its keys sorted, so other spacing or another order of the fields
        // gives the same hash, while a changed value does not.
        RequestKey key{id, rid, "receipt", bodyHash(b->dump()), summary};
        Journal &j = *pr->journal;
        EventHub *hub = events_.get();
        submit(
            c, *pr, "receipt " + rid,
            [&j, key, receipt, hub](Context &x) {
                // Gets the journal and the key itself instead of being wrapped in journaled() like
                // the other changes. The events below are published on the worker, once the result
                // is known.
                Reply r = runReceipt(x, j, key, receipt);
                if (r.problem) {
                    r.body["request_id"] = key.id;
                } else {
                    hub->publish(key.printer, "receipt-closed",
                                 {{"request_id", key.id},
                                  {"receipt_number", r.body["receipt_number"]},
                                  {"kind", r.body["kind"]},
                                  {"total", r.body["total"]},
                                  {"payments", r.body["payments"]}});
                }
                // Another 409 is not a receipt broken off on the way, so the problem's type is
                // compared as well. The event passes on the step named in the answer, or an empty
                // text.
                if (r.status == 409 && r.body.value("type", "") ==
                                           std::string(kProblemPrefix) + "receipt-interrupted") {
                    hub->publish(key.printer, "receipt-unfinished",
                                 {{"request_id", key.id}, {"step", r.body.value("step", "")}});
                }
                return r;
            },
            config_.defaultWaitMs, rid, key.hash);
        return;
    }
    if (is({"printers", "*", "cash"})) {
        // When nothing comes back, either the 405 or the fault of the body has already been
        // answered, so a bare return is right. The routes below use the same form.
        auto b = only("POST") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        onlyFields(*b, "", {"amount", "direction"});
        if (!b->contains("amount")) {
            throw FieldError("amount", "is required");
        }
        // The amount itself must be at least one minor unit, so the sign comes from the direction
        // alone: 500 minor units with "out" become -500.
        const kasix::Money amount =
            moneyField((*b)["amount"], "amount", kasix::Money::fromMinor(1),
                       kasix::Money::fromMinor(kasix::protocol::kMaxAmountMinor));
        std::string dir = "in";
        if (b->contains("direction")) {
            if (!(*b)["direction"].is_string() ||
                ((*b)["direction"] != "in" && (*b)["direction"] != "out")) {
                throw FieldError("direction", "must be \"in\" or \"out\"");
            }
            dir = (*b)["direction"];
        }
        const kasix::Money signedAmount = dir == "out" ? -amount : amount;
        mutating(c, *pr, "cash", {{"amount", moneyJson(signedAmount)}},
                 [signedAmount](Context &x) { return cashEntry(x.printer, signedAmount); });
        return;
    }
    // Another name, or a capital X or Z, does not match here and ends in the 404 at the bottom.
    if (is({"printers", "*", "reports", "*"}) && (p[3] == "x" || p[3] == "z")) {
        auto b = only("POST") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        onlyFields(*b, "", {});
        const bool z = p[3] == "z";
        EventHub *hub = events_.get();
        // The summary is empty, so the kind alone makes the hashes differ: the id of an X report
        // still in progress is refused for a Z report.
        mutating(c, *pr, z ? "z-report" : "x-report", json::object(), [z, hub, id](Context &x) {
            Reply r = dailyReport(x.printer, z ? kasix::ReportKind::Z : kasix::ReportKind::X);
            if (!r.problem) {
                hub->publish(id, "report-done",
                             {{"report", z ? "z" : "x"},
                              {"closure_number", r.body["closure_number"]},
                              {"total", r.body["total"]}});
            }
            return r;
        });
        return;
    }
    if (is({"printers", "*", "clock"})) {
        // GET is a plain queued read, PUT a journaled change. only() knows a single method, so the
        // 405 naming both is built here.
        if (m == "GET") {
            submit(
                c, *pr, "clock", [](Context &x) { return readClock(x.printer); },
                config_.defaultWaitMs);
            return;
        }
        if (m != "PUT") {
            Reply r = problem(405, "method-not-allowed", "Method not allowed",
                              "this resource answers GET and PUT");
            r.headers.push_back({"Allow", "GET, PUT"});
            answer(r);
            return;
        }
        auto b = body();
        if (!b) {
            return;
        }
        onlyFields(*b, "", {"date", "time"});
        const kasix::DateTime t = clockField(*b);
        // The summary keeps the texts as they were sent, so "10:30" and "10:30:00" set the same
        // time but have different hashes: under one id they count as two different requests.
        mutating(c, *pr, "clock", {{"date", (*b)["date"]}, {"time", (*b)["time"]}},
                 [t](Context &x) { return setClock(x.printer, t); });
        return;
    }
    if (is({"printers", "*", "fiscal-memory-reports"})) {
        auto b = only("POST") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        onlyFields(*b, "", {"by", "from", "to", "detailed"});
        kasix::MemoryRange q;
        // A value that is not text is treated like a missing one and refused by the next test.
        const std::string by = b->contains("by") && (*b)["by"].is_string() ? (*b)["by"] : "";
        if (by != "dates" && by != "numbers") {
            throw FieldError("by", "must be \"dates\" or \"numbers\"");
        }
        q.byNumbers = by == "numbers";
        if (b->contains("detailed")) {
            if (!(*b)["detailed"].is_boolean()) {
                throw FieldError("detailed", "must be true or false");
            }
            q.detailed = (*b)["detailed"];
        }
        for (const char *key : {"from", "to"}) {
            if (!b->contains(key)) {
                throw FieldError(key, "is required");
            }
            const json &v = (*b)[key];
            const bool from = std::string(key) == "from";
            if (q.byNumbers) {
                // The type is tested before the value is read, so 12.0 is refused. An integer too
                // large for long long turns negative in the conversion and is refused as well.
                // What remains fits the int taken below.
                if (!v.is_number_integer() || v.get<long long>() < 0 ||
                    v.get<long long>() > kasix::protocol::kMaxClosureNumber) {
                    throw FieldError(key, "must be a closure number from 0 to 9999");
                }
                (from ? q.fromNumber : q.toNumber) = v.get<int>();
            } else {
                // Written without dashes here, unlike the date of the clock: "010324" is 1 March
                // 2024.
                auto d = v.is_string() ? dayField(v.get<std::string>()) : std::nullopt;
                if (!d) {
                    throw FieldError(key, "must be a date ddMMyy");
                }
                (from ? q.fromDate : q.toDate) = *d;
            }
        }
        json summary = {
            {"by", by}, {"detailed", q.detailed}, {"from", (*b)["from"]}, {"to", (*b)["to"]}};
        EventHub *hub = events_.get();
        mutating(c, *pr, "fiscal-memory-report", summary, [q, hub, id](Context &x) {
            Reply r = fiscalMemoryReport(x.printer, q);
            if (!r.problem) {
                hub->publish(id, "report-done",
                             {{"report", "fiscal-memory"}, {"closures", r.body["closures"]}});
            }
            return r;
        });
        return;
    }
    if (is({"printers", "*", "header", "*"})) {
        auto b = only("PUT") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        const std::string &n = p[3];
        // Exactly one character from 1 to 6 is accepted, so "04" is refused and the subtraction
        // below gives the line directly: '4' - '0' is 4.
        if (n.size() != 1 || n[0] < '1' || n[0] > '6') {
            throw FieldError("line", "must be 1 to 6");
        }
        const int line = n[0] - '0';
        onlyFields(*b, "", {"text"});
        if (!b->contains("text") || !(*b)["text"].is_string()) {
            throw FieldError("text", "must be a string");
        }
        std::string text = (*b)["text"];
        // Tested before queueing, so a text that does not suit the paper's width is refused at
        // once instead of failing later as a job.
        if (auto bad = pr->worker->printer().checkText(text, kasix::protocol::kPaperWidth)) {
            throw FieldError("text", bad->problem);
        }
        mutating(c, *pr, "header", {{"line", line}, {"text", text}},
                 [line, text](Context &x) { return setHeaderLine(x.printer, line, text); });
        return;
    }
    if (is({"printers", "*", "raw"})) {
        auto b = only("POST") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        onlyFields(*b, "", {"command"});
        if (!b->contains("command") || !(*b)["command"].is_string() ||
            (*b)["command"].get<std::string>().empty()) {
            throw FieldError("command", "must be a command text: the command code, then its data");
        }
        std::string command = (*b)["command"];
        // The journal keeps the command with an opening's password masked,
        // and the body's hash is taken over that masked text too.
        json summary = {{"command", korvan::maskPassword(command)}};
        // The work keeps the command as it was sent; the masked form is only for the journal and
        // the hash.
        mutating(c, *pr, "raw", summary, [command](Context &x) { return rawCommand(x, command); });
        return;
    }
    if (is({"printers", "*", "open-receipt"})) {
        auto b = only("POST") ? body() : std::nullopt;
        if (!b) {
            return;
        }
        onlyFields(*b, "", {"action", "way", "confirm"});
        const std::string action =
            b->contains("action") && (*b)["action"].is_string() ? (*b)["action"] : "";
        if (action != "finish" && action != "leave") {
            throw FieldError("action", "must be \"finish\" (pay the rest and close the receipt) "
                                       "or \"leave\" (leave it to the till)");
        }
        // Only the JSON value true will do; the text "true" or the number 1 gets the 428. The
        // action is checked first, so a wrong one is reported even without a confirmation.
        if (!b->contains("confirm") || (*b)["confirm"] != true) {
            answer(problem(428, "confirmation-required", "The action needs a confirmation",
                           "settling a receipt left open changes the fiscal record: send "
                           "\"confirm\": true"));
            return;
        }
        const kasix::PaymentWay way =
            b->contains("way") ? wayField((*b)["way"], "way") : kasix::PaymentWay::Cash;
        Journal &j = *pr->journal;
        EventHub *hub = events_.get();
        // The default way is written out, so leaving it out and sending "cash" give the same
        // summary and the same hash.
        json summary = {{"action", action},
                        {"way", b->contains("way") ? (*b)["way"] : json("cash")}};
        mutating(c, *pr, "settle", summary, [action, way, &j, hub, id](Context &x) {
            Reply r = settleOpenReceipt(x, j, id, action == "finish", way);
            if (!r.problem) {
                hub->publish(id, "receipt-settled", r.body);
            }
            return r;
        });
        return;
    }
    // Reached when the printer exists but has no such resource; other unknown addresses were
    // answered before the printer was looked up.
    answer(problem(404, "not-found", "Not found", "no such resource"));
}

} // namespace service
