// One worker thread per printer: it owns the printer's driver object and runs
// the jobs of a bounded FIFO queue one after another, so the commands of two
// requests for one printer never interleave while printers run in parallel.
// A job outlives the HTTP request that made it: the client may stop waiting
// (and poll the job) while the worker finishes.
#pragma once

#include "config.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kasix {
class Printer;
}

namespace service {

// What an HTTP request answers: a status, a JSON body (a problem document
// when problem is set) and extra headers.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    bool problem = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // Nothing reached the printer, or it carried nothing out: a journaled
    // request may be sent again under its id.
    bool nothingDone = false;
};

class Job {
public:
    Job(std::string id, std::string printer, std::string what,
        std::function<Reply(kasix::Printer &)> work)
        : id_(std::move(id)), printer_(std::move(printer)), what_(std::move(what)),
          work_(std::move(work)) {}

    const std::string &id() const { return id_; }
    const std::string &printer() const { return printer_; }
    const std::string &what() const { return what_; }

    // True once done within the wait.
    bool waitFor(std::chrono::milliseconds wait);
    bool done() const;
    std::string state() const; // queued, running, done
    Reply reply() const;

    // For the worker.
    void run(kasix::Printer &p);

private:
    std::string id_, printer_, what_;
    std::function<Reply(kasix::Printer &)> work_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false;
    bool done_ = false;
    Reply reply_;
};

class PrinterWorker {
public:
    // Takes the printer's driver object, its port already opened (or not) by
    // the caller before any worker thread runs. `reopen` is called on the
    // worker thread before a job when the port is not open.
    PrinterWorker(PrinterConfig config, std::unique_ptr<kasix::Printer> printer, size_t queueLimit,
                  std::function<bool(kasix::Printer &)> reopen);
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
    size_t queueLimit() const { return limit_; }
    bool portOpen() const { return portOpen_; }
    void setPortOpen(bool open) { portOpen_ = open; }
    std::string currentJob() const;

private:
    void loop();

    PrinterConfig config_;
    std::unique_ptr<kasix::Printer> printer_;
    size_t limit_;
    std::function<bool(kasix::Printer &)> reopen_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> current_;
    bool stopping_ = false;
    std::atomic<bool> portOpen_{false};
    std::thread thread_;
};

} // namespace service
