// libFuzzer target: the HTTP request reader against any bytes. The first
// three bytes pick the limits and how the rest is cut into feed() calls;
// feeding in pieces must give what one feed gives: the same requests, and
// the same refusal of a request line or headers (the reader hands them to
// the parser whole). Within a malformed body the parser may tell it sooner
// or later by where the pieces end, so a 400 or 413 there may differ or
// stand against a reader still waiting (its deadline ends that), but never
// against another request. Every request taken keeps the limits, and an
// answer carrying its headers back is framed with CRLF alone.
#include "http/protocol.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace service::http;
using protocol::RequestReader;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// What the reader made of the bytes: one line per request or failure.
std::vector<std::string> run(const protocol::Limits &limits, std::string_view bytes, size_t piece) {
    RequestReader reader(limits);
    std::vector<std::string> out;
    auto collect = [&] {
        while (reader.state() == RequestReader::State::Done) {
            const bool keep = reader.keepAlive();
            const Request r = reader.take();
            check(r.target.size() <= limits.maxTargetBytes);
            check(r.body.size() <= limits.maxBodyBytes);
            check(r.version == 10 || r.version == 11);
            check(!r.method.empty() && !r.target.empty());
            std::string line = r.method + ' ' + r.target + ' ' + std::to_string(r.version) +
                               (keep ? " keep" : " close");
            for (const auto &[n, v] : r.headers) {
                line += '|' + n + ':' + v;
            }
            out.push_back(line + '|' + r.body);

            Response back;
            back.headers = r.headers;
            std::string why;
            if (const auto head = protocol::responseHead(back, r.version, keep, false, why)) {
                const std::string &h = head->bytes;
                check(h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0);
                for (size_t i = 0; i < h.size(); ++i) {
                    if (h[i] == '\r') {
                        check(i + 1 < h.size() && h[i + 1] == '\n');
                    } else if (h[i] == '\n') {
                        check(i > 0 && h[i - 1] == '\r');
                    }
                }
            }
            reader.feed({});
        }
        if (reader.state() == RequestReader::State::Failed) {
            const auto &f = reader.failure();
            check(f.status >= 400 && f.status <= 505 && !f.type.empty() && !f.detail.empty());
            if (f.status != 400 && f.status != 413) {
                out.push_back("failed " + std::to_string(f.status) + ' ' + f.type);
            }
        }
    };
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (reader.state() == RequestReader::State::Failed) {
            break;
        }
        reader.feed(bytes.substr(at, piece));
        collect();
        // Bounded whatever comes: the headers' bound and one piece.
        check(reader.state() == RequestReader::State::Failed ||
              reader.buffered() <= limits.maxHeaderBytes + piece);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    protocol::Limits limits;
    limits.maxHeaderBytes = 32 + size_t(data[0]) * 8;
    limits.maxTargetBytes = 8 + size_t(data[0]) * 2;
    limits.maxBodyBytes = size_t(data[1]) * 4;
    const size_t piece = 1 + data[2] % 97;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 3, size - 3);
    const auto whole = run(limits, bytes, bytes.size() + 1);
    const auto pieces = run(limits, bytes, piece);
    check(whole == pieces);
    return 0;
}
