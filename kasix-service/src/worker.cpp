/*
 * Runs the jobs of one printer on its own thread. submit queues a job and wakes loop, which takes
 * the oldest, reopens the port if needed and calls Job::run; that stores the reply and wakes the
 * threads in waitFor. Job and worker have separate mutexes, so waiting on a job does not block the
 * queue.
 */
#include "worker.h"

#include <kasix/printer.h>

namespace service {

bool Job::waitFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wait, [this] { return done_; });
}

bool Job::done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

std::string Job::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // running_ is never cleared, so done_ has to be tested first.
    return done_ ? "done" : running_ ? "running" : "queued";
}

Reply Job::reply() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
}

void Job::run(kasix::Printer &p) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    Reply r;
    try {
        // Called without the mutex, so state() and waitFor() still work during a long print.
        r = work_(p);
    } catch (const std::exception &e) {
        r.status = 500;
        r.problem = true;
        r.body = {{"type", "urn:kasix-service:internal"},
                  {"title", "The service failed"},
                  {"status", 500},
                  {"detail", e.what()}};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(r);
        done_ = true;
        // Releases what the work captured, as the job object may outlive its run.
        work_ = nullptr;
    }
    cv_.notify_all();
}

PrinterWorker::PrinterWorker(PrinterConfig config, std::unique_ptr<kasix::Printer> printer,
                             size_t queueLimit, std::function<bool(kasix::Printer &)> reopen)
    : config_(std::move(config)), printer_(std::move(printer)), limit_(queueLimit),
      reopen_(std::move(reopen)) {}

PrinterWorker::~PrinterWorker() {
    stop();
}

void PrinterWorker::start() {
    thread_ = std::thread([this] { loop(); });
}

// Lets the running job finish but starts no queued one. The joinable check allows a second call,
// as from the destructor.
void PrinterWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool PrinterWorker::submit(std::shared_ptr<Job> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The running job has left the queue: with a limit of 2, one runs while two wait.
        if (stopping_ || queue_.size() >= limit_) {
            return false;
        }
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
}

size_t PrinterWorker::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::string PrinterWorker::currentJob() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_ ? current_->what() : std::string();
}

void PrinterWorker::loop() {
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            current_ = job;
        }
        // After a failed reopen the job still runs, and the next job tries again.
        if (!portOpen_ && reopen_) {
            portOpen_ = reopen_(*printer_);
        }
        job->run(*printer_);
        std::lock_guard<std::mutex> lock(mutex_);
        current_.reset();
    }
}

} // namespace service
