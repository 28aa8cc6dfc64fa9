// The ESC/P printers of the POSIX service: which printers take ESC/P (the
// rule is in backend.h and the README), their ids, and the host that gives
// the ESC/P printer (src/escp_printer.cpp) fontconfig's line heights, the
// gdk-pixbuf pictures' pixels, its destination (a raw CUPS job, a device
// file, a new file) and the trace ($LISTAR_ESCP_TRACE, a file the lines are
// appended to; no trace when it is not set).
#include "backend.h"

#include "../src/escp_printer.h"
#include "platform/escp_setting.h"
#include "platform/utf.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace platform::printer::posix {

namespace {

using escp::Dialect;
using escp::StreamOptions;

// Tells an ESC/P id from the plain "cups:" ids that listEscpPrinters gives to queues left to the
// PDF pages; targetOf refuses an id without it.
constexpr const char *kIdPrefix = "escp:";
// These two names are also looked up in the setting, so an entry named "ESC/P" or "ESC/P2" adjusts
// the built-in file printer of that name.
constexpr const char *kPin9FilePrinter = "ESC/P";
constexpr const char *kPin24FilePrinter = "ESC/P2";

// An unset variable reads as empty text, so callers treat both cases alike.
std::string settingText(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One bad entry refuses the whole setting, so a listing fails with the entry's problem instead of
// leaving a printer out. The variable is read anew for each listing.
escp::ParsedSetting readEscpSetting() {
    escp::ParsedSetting setting = escp::parseSetting(settingText("LISTAR_ESCP"));
    if (setting.badEntry != 0) {
        fail(PrinterCode::RefusedValue, setting.problem());
    }
    return setting;
}

// What an id holds, one field a line: kind (cups, device, file), printer
// name, target (queue, device path, folder), dialect, table, reverse feeds,
// carriage columns.
struct Target {
    std::string kind;
    std::string name;
    std::string target;
    StreamOptions options;
};

// The id carries the whole target, so a printer can be made from it later without reading
// LISTAR_ESCP again. A queue "lp" with the 24-pin dialect, table 1, no reverse feed and 80 columns
// gives "escp:cups", "lp", "lp", "escp2", "1", "0", "80", one a line. The order must stay the one
// targetOf reads.
std::string idOf(const Target &t) {
    std::ostringstream id;
    id << kIdPrefix << t.kind << '\n'
       << t.name << '\n'
       << t.target << '\n'
       << (t.options.dialect == Dialect::Pin9 ? "escp" : "escp2") << '\n'
       << static_cast<int>(t.options.table) << '\n'
       << (t.options.reverseFeed ? 1 : 0) << '\n'
       << t.options.carriageColumns;
    return id.str();
}

std::optional<Target> targetOf(const std::string &id) {
    if (id.rfind(kIdPrefix, 0) != 0) {
        return std::nullopt;
    }
    std::istringstream in(id.substr(std::string(kIdPrefix).size()));
    Target t;
    std::string dialect;
    std::string table;
    std::string reverse;
    std::string carriage;
    // An empty line still counts as a field, which the built-in file printers need because their
    // target is empty. The last field has no line break after it, so an id that ends before it
    // fails here.
    if (!std::getline(in, t.kind) || !std::getline(in, t.name) || !std::getline(in, t.target) ||
        !std::getline(in, dialect) || !std::getline(in, table) || !std::getline(in, reverse) ||
        !std::getline(in, carriage)) {
        return std::nullopt;
    }
    const auto d = escp::dialectByName(dialect);
    // The checks come before the conversions below: with the table held to "0" to "3", std::stoi
    // cannot throw and the cast gets a number in that range.
    if (!d || (t.kind != "cups" && t.kind != "device" && t.kind != "file") ||
        (table != "0" && table != "1" && table != "2" && table != "3") ||
        (carriage != "80" && carriage != "136")) {
        return std::nullopt;
    }
    t.options.carriageColumns = carriage == "80" ? escp::kNarrowCarriage : escp::kWideCarriage;
    t.options.dialect = *d;
    t.options.table = static_cast<escp::CharTable>(std::stoi(table));
    t.options.reverseFeed = reverse == "1";
    return t;
}

// Without an entry the options are the defaults with the given dialect. With one, the result of
// streamOptions replaces all of them, the dialect set just before included.
Target makeTarget(const std::string &kind, const std::string &name, const std::string &target,
                  Dialect dialect, const escp::SettingEntry *entry) {
    Target t{kind, name, target, StreamOptions{}};
    t.options.dialect = dialect;
    if (entry != nullptr) {
        t.options = escp::streamOptions(*entry, dialect);
    }
    return t;
}

// The settings entry that adjusts a printer the system has (no device= or
// file= of its own).
const escp::SettingEntry *adjustment(const escp::ParsedSetting &setting, const std::string &name) {
    const escp::SettingEntry *e = setting.find(name);
    return e != nullptr && e->device.empty() && e->folder.empty() ? e : nullptr;
}

std::vector<std::string> deviceFiles() {
    std::vector<std::string> paths;
    for (const char *pattern : {"/dev/usb/lp*", "/dev/lp*"}) {
        glob_t found{};
        // A pattern that matches nothing gives a nonzero result and adds no path. The zeroed
        // glob_t is released on both ways out.
        if (::glob(pattern, 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                // stat follows links, so a link to a character device counts as one, while plain
                // files and folders whose names happen to match are left out.
                struct stat st {};
                if (::stat(found.gl_pathv[i], &st) == 0 && S_ISCHR(st.st_mode)) {
                    paths.emplace_back(found.gl_pathv[i]);
                }
            }
        }
        ::globfree(&found);
    }
    return paths;
}

// Lets the ESC/P printer write to the same kind of sink as the PDF pages. It owns the sink and
// passes each call on unchanged, so the sink's own rules for commit and abandon hold.
class SinkOutput final : public escp::JobOutput {
public:
    explicit SinkOutput(std::unique_ptr<DocumentSink> sink) : sink_(std::move(sink)) {}
    bool write(const unsigned char *data, size_t size) override { return sink_->write(data, size); }
    void commit() override { sink_->commit(); }
    void abandon() noexcept override { sink_->abandon(); }
    std::string error() const override { return sink_->error(); }

private:
    std::unique_ptr<DocumentSink> sink_;
};

// Answers what the ESC/P printer asks of the system. It keeps its own copy of the target, and
// openJob picks the destination from the target's kind when a job starts.
class PosixEscpHost final : public escp::EscpHost {
public:
    explicit PosixEscpHost(Target target) : target_(std::move(target)) {}

    // Goes through the same font match and per-thread cache as the PDF pages, and fails with
    // FontUnavailable when no font can stand for the name.
    double lineHeightPt(const std::u16string &name, bool bold, double sizePt) override {
        return fontLineHeightPt(resolveFont(name, bold), sizePt);
    }

    escp::GreyPicture greyPicture(const Picture &picture) override {
        const RasterPicture &raster = ownPicture<RasterPicture>(picture);
        cairo_surface_t *image = raster.image();
        // cairo may still hold drawing back; the flush must come before the pixels are read
        // directly.
        cairo_surface_flush(image);
        escp::GreyPicture grey;
        grey.width = cairo_image_surface_get_width(image);
        grey.height = cairo_image_surface_get_height(image);
        grey.widthPt = raster.widthPt();
        grey.heightPt = raster.heightPt();
        // The top byte of a pixel means opacity in ARGB32 alone; in cairo's RGB24 it is undefined
        // and must not be read.
        const bool alpha = cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
        // Rows can be padded, so a row's address comes from the stride and not from the width.
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char *data = cairo_image_surface_get_data(image);
        grey.pixels.resize(static_cast<size_t>(grey.width) * grey.height);
        for (int y = 0; y < grey.height; ++y) {
            const auto *row =
                reinterpret_cast<const uint32_t *>(data + static_cast<ptrdiff_t>(y) * stride);
            for (int x = 0; x < grey.width; ++x) {
                // cairo keeps a pixel as one 32-bit number in the machine's byte order, so these
                // shifts hold on either order.
                const uint32_t p = row[x];
                // Premultiplied colour over white paper.
                const uint32_t white = alpha ? 255 - (p >> 24) : 0;
                const double r = ((p >> 16) & 0xFF) + white;
                const double g = ((p >> 8) & 0xFF) + white;
                const double b = (p & 0xFF) + white;
                // Half-transparent red, 0x80800000, has white = 127, so r = 255 and g = b = 127;
                // the weighted sum is 165.27 and the cast cuts it to 165. The limit keeps a sum
                // above 255 from leaving the range of a byte.
                grey.pixels[static_cast<size_t>(y) * grey.width + x] =
                    static_cast<uint8_t>(std::min(255.0, 0.299 * r + 0.587 * g + 0.114 * b));
            }
        }
        return grey;
    }

    std::unique_ptr<escp::JobOutput> openJob() override {
        std::unique_ptr<DocumentSink> sink;
        if (target_.kind == "cups") {
            // "office/duplex" gives the queue "office" and the instance "duplex". Without a slash,
            // substr with npos takes the whole name and the instance is empty.
            const auto slash = target_.target.find('/');
            sink = openCupsJob(target_.target.substr(0, slash),
                               slash == std::string::npos ? "" : target_.target.substr(slash + 1),
                               true);
        } else if (target_.kind == "device") {
            sink = openDeviceFile(target_.target, target_.name);
        } else {
            // An empty target marks a built-in file printer. Its folder is read from
            // LISTAR_ESCP_DIR when the job opens, whereas the folder of a file= entry is fixed in
            // the id.
            const bool builtIn = target_.target.empty();
            sink = openPrinterFile(builtIn ? settingText("LISTAR_ESCP_DIR") : target_.target, "prn",
                                   "printer \"" + target_.name + "\"",
                                   builtIn ? "LISTAR_ESCP_DIR or the current folder"
                                           : "file= of LISTAR_ESCP");
        }
        return std::make_unique<SinkOutput>(std::move(sink));
    }

    // The file is opened and closed for each line, so a line is handed over before the call
    // returns. A file that cannot be opened drops the line, and the job goes on.
    void trace(const std::string &line) override {
        const std::string file = settingText("LISTAR_ESCP_TRACE");
        if (file.empty()) {
            return;
        }
        if (FILE *f = std::fopen(file.c_str(), "ae")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

private:
    Target target_;
};

} // namespace

EscpListing listEscpPrinters(const std::vector<CupsDestination> &cups) {
    const escp::ParsedSetting setting = readEscpSetting();
    EscpListing listing;
    for (const CupsDestination &d : cups) {
        const escp::SettingEntry *entry = adjustment(setting, d.name);
        // A queue stays with PDF if its entry says keepPdf, or if it is not raw and has no entry.
        // A raw queue without an entry, or a queue whose entry lacks keepPdf, gets an ESC/P id.
        // cupsIds keeps the order of the destinations.
        if ((entry != nullptr && entry->keepPdf) || (!d.raw && entry == nullptr)) {
            listing.cupsIds.push_back("cups:" + d.name);
        } else {
            listing.cupsIds.push_back(
                idOf(makeTarget("cups", d.name, d.name, Dialect::Pin24, entry)));
        }
    }
    const auto add = [&](const Target &t) {
        listing.printers.push_back(PrinterInfo{utf::toUtf16(t.name), idOf(t)});
    };
    for (const escp::SettingEntry &e : setting.entries) {
        // An entry with both a device and a folder is listed as a device. One with neither adds no
        // printer here and serves as an adjustment.
        if (!e.device.empty()) {
            add(makeTarget("device", e.name, e.device, Dialect::Pin24, &e));
        } else if (!e.folder.empty()) {
            add(makeTarget("file", e.name, e.folder, Dialect::Pin24, &e));
        }
    }
    for (const std::string &path : deviceFiles()) {
        // A path that names an entry with a device= or file= of its own was listed by the loop
        // above, so it is passed over here and not listed twice.
        if (setting.find(path) == nullptr || adjustment(setting, path) != nullptr) {
            add(makeTarget("device", path, path, Dialect::Pin24, adjustment(setting, path)));
        }
    }
    // The empty target makes openJob look up the folder when it prints, so these two are listed
    // whatever the setting holds.
    add(makeTarget("file", kPin9FilePrinter, "", Dialect::Pin9,
                   adjustment(setting, kPin9FilePrinter)));
    add(makeTarget("file", kPin24FilePrinter, "", Dialect::Pin24,
                   adjustment(setting, kPin24FilePrinter)));
    return listing;
}

// Parses the whole id, so the right prefix with a missing or unknown field does not pass.
bool isEscpId(const std::string &id) {
    return targetOf(id).has_value();
}

std::unique_ptr<PageModelPrinter> makeEscpPrinterById(const std::string &id) {
    std::optional<Target> target = targetOf(id);
    if (!target) {
        fail(PrinterCode::NoPrinter, "the printer id is not one of this system's printers");
    }
    // The name and options are copied before the target is moved into the host below; the other
    // order would read a moved-from target.
    escp::EscpSetup setup{target->name, target->options};
    return escp::makeEscpPrinter(std::move(setup),
                                 std::make_unique<PosixEscpHost>(std::move(*target)));
}

} // namespace platform::printer::posix
