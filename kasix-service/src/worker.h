// One worker thread per printer: it owns the printer's driver object and runs
// the jobs of a bounded FIFO queue one after another, so the commands of two
// requests for one printer never interleave while printers run in parallel.
// Between jobs it keeps the printer's state (a status request when idle), and
// a port that failed or whose device went away is opened again, with a
// growing pause, until it works. A job outlives the request that made it: the
// client may stop waiting (and poll the job) while the worker finishes.
#pragma once

#include "config.h"
#include "printer_state.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kasix {
class Printer;
}

namespace service {

class Journal;

// What a request answers: a status, a JSON body (a problem document when
// problem is set) and extra headers.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    bool problem = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // Nothing reached the printer, or it carried nothing out: a journaled
    // request may be sent again under its id.
    bool nothingDone = false;
};

// What the holder of a port knows of the printer without asking it: the
// number of its last receipt, while the port has been held without a break
// since the printer told it (and nothing else could have printed one).
struct PortMemory {
    std::optional<int64_t> lastReceipt;
    void forget() { lastReceipt.reset(); }
};

// What a job works with, on the worker thread.
struct Context {
    kasix::Printer &printer;
    PortMemory &memory;
};

class Job {
public:
    Job(std::string id, std::string printer, std::string what, std::function<Reply(Context &)> work)
        : id_(std::move(id)), printer_(std::move(printer)), what_(std::move(what)),
          work_(std::move(work)) {}

    const std::string &id() const { return id_; }
    const std::string &printer() const { return printer_; }
    const std::string &what() const { return what_; }

    bool done() const;
    std::string state() const; // queued, running, done
    Reply reply() const;
    // Called once, on the worker thread, when the job is done (at once when it is).
    void onDone(std::function<void(const Reply &)> f);

    // For the worker: runs the work, then `after` (which may add to the
    // reply), then the job is done.
    void run(Context &c, const std::function<void(Reply &)> &after);

private:
    std::string id_, printer_, what_;
    std::function<Reply(Context &)> work_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool done_ = false;
    Reply reply_;
    std::vector<std::function<void(const Reply &)>> waiting_;
};

struct WorkerSettings {
    size_t queueLimit = 32;
    // A status request after this long without a job; 0: none.
    std::chrono::milliseconds poll{5000};
    // The pauses between two opens of a port that does not open: from the
    // first, doubled each time, up to the last.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds lastRetry{30000};
};

class PrinterWorker {
public:
    using StateListener = std::function<void(const std::string &printer, const PrinterState &)>;

    // Takes the printer's driver object; the port is opened by the worker
    // thread. `onState` hears every change of the printer's state.
    PrinterWorker(PrinterConfig config, PrinterPlace place, std::unique_ptr<kasix::Printer> printer,
                  Journal &journal, WorkerSettings settings, StateListener onState);
    ~PrinterWorker();
    PrinterWorker(const PrinterWorker &) = delete;
    PrinterWorker &operator=(const PrinterWorker &) = delete;

    const PrinterConfig &config() const { return config_; }
    // The printer's driver object, for what may be asked of it from any
    // thread (checks of values against its fields).
    const kasix::Printer &printer() const { return *printer_; }
    void start();
    void stop();
    // False when the queue is full.
    bool submit(std::shared_ptr<Job> job);
    size_t queued() const;
    size_t queueLimit() const { return settings_.queueLimit; }
    bool portOpen() const { return portOpen_; }
    std::string currentJob() const;
    PrinterState state() const;

private:
    void loop();
    void open();
    // A status request: the printer's state and its last receipt.
    void poll();
    // The state after what the printer last answered (or did not).
    void observe();
    void setState(PrinterState s);

    PrinterConfig config_;
    PrinterPlace place_;
    std::unique_ptr<kasix::Printer> printer_;
    Journal &journal_;
    WorkerSettings settings_;
    StateListener onState_;
    PortMemory memory_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> current_;
    bool stopping_ = false;
    std::atomic<bool> portOpen_{false};
    PrinterState state_;
    std::chrono::milliseconds retry_{0};
    std::chrono::steady_clock::time_point nextOpen_{};
    std::chrono::steady_clock::time_point lastWork_{};
    std::thread thread_;
};

} // namespace service
