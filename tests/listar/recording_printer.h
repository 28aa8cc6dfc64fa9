// A recording fake of the printer service for the Listar unit tests: several
// named printers, one log of every operation with its arguments (prefixed by
// the printer it acted on), a simulated position that print line advances by a
// fixed line height, and failures injected at a chosen operation.
#pragma once

#include "platform/printer.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace listar_test {

using platform::printer::Picture;
using platform::printer::PrinterInfo;

inline std::string ascii(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// "%g" keeps six significant digits and drops trailing zeros: 4.5 gives "4.5", 10.0 gives "10" and
// 1234567 gives "1.23457e+06". Expected log entries have to be spelled the same way.
inline std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

class Log {
public:
    std::vector<std::string> entries;
    // Makes the nth next run of an operation ("setPaperHeight", ...) throw.
    void failOn(const std::string &op, uint32_t code, int nth = 1) { failures_[op] = {nth, code}; }

    void add(const std::string &entry) { entries.push_back(entry); }
    // Counts down on each run of the armed operation: with nth = 2 the first run passes and the
    // second throws. The count is lowered before it is compared with 0, so nth must be at least 1.
    // The failure is removed when it fires, so a retry succeeds.
    void maybeFail(const std::string &op) {
        auto it = failures_.find(op);
        if (it != failures_.end() && --it->second.first == 0) {
            // Copied out first, because erase destroys the map node that holds it.
            const uint32_t code = it->second.second;
            failures_.erase(it);
            entries.push_back(op + " FAILED");
            throw platform::Failure(code, "injected failure of " + op);
        }
    }

private:
    // Operation name to remaining runs and failure code. An operation has one pending failure at
    // most; a second failOn for it replaces the first.
    std::map<std::string, std::pair<int, uint32_t>> failures_;
};

class FakePicture final : public Picture {
public:
    explicit FakePicture(std::string file) : file(std::move(file)) {}
    bool empty() const override { return false; }
    std::string file;
};

class FakePrinter final : public platform::printer::Printer {
public:
    // The log is kept by reference and must outlive the printer.
    FakePrinter(std::string name, Log &log) : name_(std::move(name)), log_(log) {}

    float x = 0.0f;
    float y = 0.0f;
    float lineHeight = 4.5f;

    void setPageSetting(int16_t v) override { op("setPageSetting", num(v)); }
    void setPaperWidth(int32_t t) override { op("setPaperWidth", num(t)); }
    void setPaperHeight(int32_t t) override { op("setPaperHeight", num(t)); }
    void setUnitOfMeasure(int16_t c) override { op("setUnitOfMeasure", num(c)); }
    // The operation is logged, or made to fail, before the position changes, so an injected
    // failure leaves x as it was. The other methods that move the position keep this order.
    void setHorizontalPosition(float v) override {
        op("setX", num(v));
        x = v;
    }
    float horizontalPosition() override {
        op("getX", "");
        return x;
    }
    void setVerticalPosition(float v) override {
        op("setY", num(v));
        y = v;
    }
    float verticalPosition() override {
        op("getY", "");
        return y;
    }
    // Mimics a line feed with carriage return: from x = 30, y = 10 the next position is x = 0, y =
    // 14.5 with the default line height.
    void printLine(const std::u16string &text) override {
        op("printLine", "\"" + ascii(text) + "\"");
        x = 0.0f;
        y += lineHeight;
    }
    void setFontName(const std::u16string &n) override {
        op("setFontName", "\"" + ascii(n) + "\"");
    }
    void setFontSize(float p) override { op("setFontSize", num(p)); }
    void setFontBold(bool b) override { op("setFontBold", b ? "true" : "false"); }
    void newPage() override {
        op("newPage", "");
        x = y = 0.0f;
    }
    void endDocument() override {
        op("endDocument", "");
        x = y = 0.0f;
    }
    void drawPicture(const Picture &p, float px, float py) override {
        // A picture of a foreign type has no file name to log and is shown as "?".
        const auto *fake = dynamic_cast<const FakePicture *>(&p);
        const std::string what = p.empty() ? "empty" : fake != nullptr ? fake->file : "?";
        op("drawPicture", what + "," + num(px) + "," + num(py));
    }

private:
    // Failures are looked up by the bare operation name, without the printer, so one armed for
    // "printLine" counts the runs of all printers that share the log. A failed run leaves
    // "printLine FAILED" in place of its usual entry.
    void op(const std::string &name, const std::string &args) {
        log_.maybeFail(name);
        log_.add(name_ + "." + name + "(" + args + ")");
    }
    std::string name_;
    Log &log_;
};

class FakeService final : public platform::printer::PrinterService {
public:
    // Printers in list order; the first is the default (current until made).
    explicit FakeService(std::vector<std::string> names) {
        for (const auto &n : names) {
            order_.push_back(n);
            printers_[n] = std::make_unique<FakePrinter>(n, log);
        }
        // Needs at least one name, since front() of an empty vector is undefined.
        current_ = printers_[order_.front()].get();
    }

    // Declared before printers_, so it is built before the printers that refer to it and destroyed
    // after them.
    Log log;
    // What loadPicture gives: a FakePicture, or null when this is set.
    bool loaderReturnsNull = false;

    FakePrinter &printer(const std::string &name) { return *printers_.at(name); }
    FakePrinter &current() { return *current_; }

    std::vector<PrinterInfo> printers() override {
        log.maybeFail("printers");
        log.add("printers()");
        std::vector<PrinterInfo> list;
        for (const auto &n : order_) {
            // The name is widened char by char, which suits ASCII names. The "id:" prefix is what
            // makeCurrent cuts off again.
            list.push_back(PrinterInfo{std::u16string(n.begin(), n.end()), "id:" + n});
        }
        return list;
    }
    void makeCurrent(const PrinterInfo &p) override {
        log.maybeFail("makeCurrent");
        log.add("makeCurrent(" + p.id + ")");
        // "id:Laser" becomes "Laser". An unknown name makes at() throw std::out_of_range, with the
        // call already logged and the current printer unchanged.
        current_ = printers_.at(p.id.substr(3)).get();
    }
    platform::printer::Printer &currentPrinter() override { return *current_; }
    std::unique_ptr<Picture> loadPicture(const std::u16string &file) override {
        log.maybeFail("loadPicture");
        log.add("loadPicture(\"" + ascii(file) + "\")");
        if (loaderReturnsNull) {
            return nullptr;
        }
        return std::make_unique<FakePicture>(ascii(file));
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::unique_ptr<FakePrinter>> printers_;
    // Not owned: points to a printer held by printers_, whose contents stay fixed after
    // construction.
    FakePrinter *current_ = nullptr;
};

} // namespace listar_test
