#include "worker.h"

#include "journal.h"

#include <kasix/printer.h>
#include <korvan/korvan.h>

#include <algorithm>
#include <cstdio>

namespace service {

bool Job::done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

std::string Job::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? "done" : running_ ? "running" : "queued";
}

Reply Job::reply() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
}

void Job::onDone(std::function<void(const Reply &)> f) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_) {
        waiting_.push_back(std::move(f));
        return;
    }
    const Reply r = reply_;
    lock.unlock();
    f(r);
}

void Job::run(Context &c, const std::function<void(Reply &)> &after) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    Reply r;
    try {
        r = work_(c);
    } catch (const std::exception &e) {
        r.status = 500;
        r.problem = true;
        r.body = {{"type", "urn:kasix-service:internal"},
                  {"title", "The service failed"},
                  {"status", 500},
                  {"detail", e.what()}};
    }
    after(r);
    std::vector<std::function<void(const Reply &)>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(r);
        done_ = true;
        work_ = nullptr;
        waiting.swap(waiting_);
    }
    for (auto &f : waiting) {
        f(reply_);
    }
}

PrinterWorker::PrinterWorker(PrinterConfig config, PrinterPlace place,
                             std::unique_ptr<kasix::Printer> printer, Journal &journal,
                             WorkerSettings settings, StateListener onState)
    : config_(std::move(config)), place_(std::move(place)), printer_(std::move(printer)),
      journal_(journal), settings_(settings), onState_(std::move(onState)) {
    state_.sentence = "The printer's port is not open yet.";
}

PrinterWorker::~PrinterWorker() {
    stop();
}

void PrinterWorker::start() {
    thread_ = std::thread([this] { loop(); });
}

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
        if (stopping_ || queue_.size() >= settings_.queueLimit) {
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

PrinterState PrinterWorker::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void PrinterWorker::setState(PrinterState s) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (s == state_ && s.receipt.has_value() == state_.receipt.has_value()) {
            state_ = std::move(s);
            return;
        }
        state_ = s;
    }
    if (onState_) {
        onState_(config_.id, s);
    }
}

void PrinterWorker::open() {
    const kasix::SerialCode code =
        printer_->open(kasix::PortSettings{config_.port, config_.serial});
    memory_.forget();
    portOpen_ = code.completed();
    if (portOpen_) {
        retry_ = std::chrono::milliseconds(0);
        return;
    }
    retry_ = retry_.count() == 0 ? settings_.firstRetry : std::min(retry_ * 2, settings_.lastRetry);
    nextOpen_ = std::chrono::steady_clock::now() + retry_;
    PrinterState s = stateOfOpen(code, place_);
    if (state_.reason == Reason::Disconnected && s.reason == Reason::NoDevice) {
        // The device went away and is not back yet.
        s = stateOfSilence(code, true, place_);
    }
    setState(std::move(s));
}

void PrinterWorker::observe() {
    const kasix::Exchange &e = printer_->lastExchange();
    switch (e.outcome) {
    case kasix::Outcome::Done:
    case kasix::Outcome::Refused:
    case kasix::Outcome::Unexpected:
        if (e.status) {
            // The status request tells the open receipt; other answers keep
            // what it last told, their status bytes the rest.
            std::optional<kasix::OpenReceipt> receipt = state().receipt;
            const bool journalReceipt = !journal_.unfinished(config_.id, "receipt").empty();
            setState(stateOfStatus(*e.status, receipt, journalReceipt));
        }
        return;
    case kasix::Outcome::NoAnswer: {
        memory_.forget();
        const int code = e.serial.code;
        // The device went away (an adapter pulled, a connection lost): closed
        // and opened again, with a growing pause, until it is back.
        if (code == KORVAN_E_LINE || code == KORVAN_E_CONNECTION_LOST ||
            code == KORVAN_E_BAD_HANDLE) {
            printer_->close();
            portOpen_ = false;
            retry_ = std::chrono::milliseconds(0);
            nextOpen_ = std::chrono::steady_clock::now();
            setState(stateOfSilence(e.serial, true, place_));
            return;
        }
        setState(stateOfSilence(e.serial, false, place_));
        return;
    }
    case kasix::Outcome::NoLibrary:
    case kasix::Outcome::NotOpen:
    case kasix::Outcome::Invalid:
        return;
    }
}

void PrinterWorker::poll() {
    const auto st = printer_->status();
    if (!st.ok()) {
        observe();
        return;
    }
    const bool journalReceipt = !journal_.unfinished(config_.id, "receipt").empty();
    setState(stateOfStatus(st.value->bytes, st.value->receipt, journalReceipt));
    // With no receipt open, the number of the last one is known while the
    // port stays held.
    if (st.value->receipt && st.value->receipt->mode == kasix::OpenReceipt::Mode::None) {
        memory_.lastReceipt = st.value->receipt->number;
    } else {
        memory_.forget();
    }
}

void PrinterWorker::loop() {
    using clock = std::chrono::steady_clock;
    open();
    if (portOpen_) {
        poll();
    }
    lastWork_ = clock::now();
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto until = clock::time_point::max();
            if (!portOpen_) {
                until = nextOpen_;
            } else if (settings_.poll.count() > 0) {
                until = lastWork_ + settings_.poll;
            }
            cv_.wait_until(lock, until, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                current_ = job;
            }
        }
        if (!job) {
            // Idle: open the port again when its pause is over, or ask the
            // printer's state.
            if (!portOpen_) {
                open();
            }
            if (portOpen_) {
                poll();
            }
            lastWork_ = clock::now();
            continue;
        }
        if (!portOpen_) {
            open(); // a request does not wait for the pause
        }
        Context c{*printer_, memory_};
        job->run(c, [this](Reply &r) {
            observe();
            if (r.problem) {
                // Every problem says what state the printer is in, and what to do.
                const PrinterState s = state();
                r.body["reason"] = reasonCode(s.reason);
                r.body["action"] = s.action;
                if (!r.body.contains("status_lines") || r.body["status_lines"].is_null()) {
                    r.body["status_lines"] = s.lines;
                }
            }
        });
        lastWork_ = clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        current_.reset();
    }
}

} // namespace service
