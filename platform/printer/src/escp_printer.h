// The ESC/P backend of the printer service: a Printer that keeps its pages as
// lists of text runs and picture bands, sorts each page top to bottom when it
// ends (the paper cannot go back) and writes it as ESC/P (platform/escp.h).
// The platform supplies what only it knows through EscpHost: line heights of
// fonts other than the draft fonts (so that a print line advances exactly as
// on the platform's page backend), the pixels of its pictures, where the job
// goes, and the trace.
#pragma once

#include "platform/escp.h"
#include "platform/page_model.h"
#include "platform/printer.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::printer::escp {

// A picture's pixels, grey on white paper (0 black .. 255 white), and the
// size the page backend draws it at.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // row after row, `width` bytes each
    double widthPt = 0.0;
    double heightPt = 0.0;
};

// Where one job goes: a file, a device file, a print queue.
class JobOutput {
public:
    virtual ~JobOutput() = default;
    // False when the bytes could not be written; error() then says why.
    virtual bool write(const unsigned char *data, size_t size) = 0;
    // Hands the complete job over; throws platform::Failure.
    virtual void commit() = 0;
    // Drops an incomplete job.
    virtual void abandon() noexcept = 0;
    virtual std::string error() const = 0;
};

class EscpHost {
public:
    virtual ~EscpHost() = default;
    // The height (points) a print line of this font advances on the page
    // backend; only asked for fonts other than "Draft N cpi". Throws
    // FontUnavailable.
    virtual double lineHeightPt(const std::u16string &name, bool bold, double sizePt) = 0;
    // The pixels of a picture of this service. Throws RefusedValue for a
    // picture another service loaded.
    virtual GreyPicture greyPicture(const Picture &picture) = 0;
    // Opens the job's destination at the first output; throws
    // platform::Failure naming the printer and the cause.
    virtual std::unique_ptr<JobOutput> openJob() = 0;
    // One line of the trace: output that could not be placed as asked.
    virtual void trace(const std::string &line) = 0;
};

struct EscpSetup {
    std::string printerName; // for the texts of failures and of the trace
    StreamOptions options;
};

std::unique_ptr<PageModelPrinter> makeEscpPrinter(EscpSetup setup, std::unique_ptr<EscpHost> host);

} // namespace platform::printer::escp
