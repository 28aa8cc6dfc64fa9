// The journal: every mutating request by id with its body's hash, each step of
// it as it is sent and as it is confirmed, its final result, and the events
// told to the clients. SQLite in WAL mode; the records a resumption depends on
// (a new request and the printer's receipt number before its opening, a step
// in doubt, an abandonment) are committed with synchronous=FULL before the
// printer is sent anything more. The rest follows without waiting for the
// disk: the step records go through a writer thread that commits whatever has
// gathered in one transaction, and a final result, should a crash lose it, is
// established again from the printer's own state when the same id comes back
// (the receipt shows closed), so a kill can lose the last milliseconds of the
// story, never a request, its base or a receipt's outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// 64-bit FNV-1a of a text, as 16 hex digits: the hash of a request's body
// that tells a repeated id with another body.
std::string bodyHash(std::string_view text);

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JournalRequest {
    std::string printer, id, kind, hash;
    // running: in progress; unfinished: stopped midway, the same id resumes it;
    // in_doubt: a step's outcome could not be established; done; abandoned: an
    // unfinished request the operator settled by hand.
    std::string state;
    std::optional<int64_t> baseReceipt; // the printer's last receipt number before the opening
    int httpStatus = 0;
    std::string result;  // JSON of the final answer
    std::string summary; // JSON: what the request was, without secrets
    std::string created, updated;
};

// One event the service told its clients (state changes, receipts closed,
// reports, problems): kept in order, so that a client that comes back gets
// what it missed, and so that they can be sent on elsewhere once each.
struct JournalEvent {
    int64_t id = 0;   // in order, per printer
    std::string at;   // UTC, ISO 8601
    std::string type; // "printer-state", "receipt-closed", ...
    std::string body; // JSON
};

// The events a journal keeps at the most; older ones are dropped (with an
// outbox, only those sent).
inline constexpr int64_t kMaxJournalEvents = 20000;

// What an outbox past its bound dropped: the oldest unsent events, printer
// states first (the broker keeps the printer's current state anyway).
struct DroppedEvents {
    int64_t count = 0, fromSeq = 0, toSeq = 0;
    std::vector<std::pair<std::string, int64_t>> types; // type, how many
};

// A request that came through the broker, kept from before the broker is
// told it arrived until its answer was delivered, so that a redelivery is
// answered from here.
struct LinkRequest {
    std::string id;   // the request id
    std::string hash; // of the method, the target and the body
    std::string method, target, body;
    std::string responseTopic, correlation; // correlation: bytes
    std::optional<int64_t> notAfter;        // ms since the epoch, UTC
    std::string state = "pending";          // pending, answered
    int status = 0;
    std::string answer; // the answer's body (JSON)
    bool answerSent = false;
    std::string received;
};

struct JournalStep {
    int index = 0;
    std::string name;
    std::string state; // sent, confirmed, established, refused
    std::string answer, status;
};

class Journal {
public:
    explicit Journal(const std::string &path); // throws JournalError
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    std::optional<JournalRequest> find(const std::string &printer, const std::string &id);
    // False when the id is already there. The base receipt number, when set,
    // is written in the same transaction.
    bool insert(const JournalRequest &r);
    // The same, committed now (it survives the service's own crash, and a
    // fault of the file is thrown now) but put on the disk by the journal's
    // thread: the wait it returns ends once the entry would survive a power
    // cut too (or throws JournalError). A receipt's first commands go out
    // meanwhile; its closing waits for it.
    std::shared_future<void> insertThenSync(const JournalRequest &r);
    void setBase(const std::string &printer, const std::string &id, int64_t base);
    void setState(const std::string &printer, const std::string &id, const std::string &state);
    void finish(const std::string &printer, const std::string &id, const std::string &state,
                int httpStatus, const std::string &result);
    void remove(const std::string &printer, const std::string &id);

    void step(const std::string &printer, const std::string &id, const JournalStep &s);
    std::vector<JournalStep> steps(const std::string &printer, const std::string &id);
    void clearSteps(const std::string &printer, const std::string &id);

    // Neither done nor abandoned, oldest first; of one kind when kind is not
    // empty.
    std::vector<JournalRequest> unfinished(const std::string &printer,
                                           const std::string &kind = "");
    std::vector<JournalRequest> recent(const std::string &printer, int limit);
    // At start: what was running when the service stopped is unfinished now.
    int markInterrupted();

    // A new event; its id. Kept without waiting for the disk: an event lost
    // to a crash is a message lost, never a receipt.
    int64_t addEvent(const std::string &type, const std::string &body);
    // Events after `id`, oldest first, at most `limit`.
    std::vector<JournalEvent> eventsAfter(int64_t id, int limit);
    // The last event's id (0 for none).
    int64_t lastEvent();
    // Whether the journal can be written now (its file, its folder, the disk).
    bool writable();

    // The journal's own id: random, made when the file was made; a journal
    // made anew never has the id of another.
    const std::string &instance() const { return instance_; }

    // The outbox: from now on events are kept until they are marked sent
    // (past kMaxJournalEvents too), at most `limit` unsent: past it the
    // oldest unsent ones are dropped, which takeDropped() then tells once.
    void keepOutbox(size_t limit);
    // Unsent events after `id`, oldest first, at most `limit`.
    std::vector<JournalEvent> unsentAfter(int64_t id, int limit);
    void markSent(int64_t id);
    int64_t unsentCount();
    std::optional<DroppedEvents> takeDropped();

    // A request from the broker: kept (committed to the disk before this
    // returns) when its id is new, and nothing then; the one kept before
    // under the id when there is one.
    std::optional<LinkRequest> takeLinkRequest(const LinkRequest &r);
    void answerLinkRequest(const std::string &id, int status, const std::string &answer);
    void linkAnswerSent(const std::string &id);
    // Pending ones, and answered ones not yet delivered, oldest first.
    std::vector<LinkRequest> openLinkRequests();

private:
    struct PendingStep {
        std::string printer, id;
        JournalStep step;
    };
    void exec(const char *sql);
    // Brings a journal of an older release to this one's tables.
    void migrate();
    // Keeps the outbox within its bound; mutex_ held.
    void boundOutboxLocked();
    bool insertLocked(const JournalRequest &r, bool sync);
    // Whether a commit waits until it is on the disk; set only on a change.
    void durable(bool full);
    void writer();
    // Writes the gathered step records; mutex_ held.
    void flushLocked();
    // The write-ahead log's length after a commit; the copy into the file
    // once it is long (the journal's thread, mutex_ held).
    void logged(int pages);
    void checkpointIfDue();
    static constexpr int kCheckpointPages = 1000;
    int logPages_ = 0;           // mutex_
    bool checkpointDue_ = false; // pendingMutex_
    // The records of `batch`, inside the caller's transaction.
    void writeSteps(const std::vector<PendingStep> &batch);

    sqlite3 *db_ = nullptr;
    std::mutex mutex_; // the connection
    // Statements prepared once and kept, by their text; mutex_ held.
    std::map<std::string, sqlite3_stmt *, std::less<>> statements_;
    int synchronous_ = -1; // the connection's setting: 1 NORMAL, 2 FULL
    std::mutex pendingMutex_;
    std::condition_variable pendingCv_;
    std::vector<PendingStep> pending_;
    std::vector<std::promise<void>> syncs_; // waits for the disk
    bool stopping_ = false;
    bool writerIdle_ = false;
    std::thread thread_;
    std::string instance_;
    size_t outboxLimit_ = 0; // 0: no outbox
    int64_t unsent_ = 0;
    std::optional<DroppedEvents> dropped_;
};

} // namespace service
