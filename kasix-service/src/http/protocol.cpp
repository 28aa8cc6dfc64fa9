// The request parser is Boost.Beast's; this file sets its limits, adds the
// checks it leaves to the server (the version, the Host header, the length of
// the target, the transfer codings, Expect) and names each failure as the
// service's problem types.
#include "http/protocol.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <sstream>

namespace service::http::protocol {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

struct RequestReader::Parser {
    bhttp::request_parser<bhttp::string_body> p;
};

RequestReader::RequestReader(Limits limits) : limits_(limits) {}
RequestReader::~RequestReader() = default;

void RequestReader::feed(std::string_view bytes) {
    pending_.append(bytes);
    parse();
}

void RequestReader::fail(int status, std::string type, std::string detail) {
    state_ = State::Failed;
    failure_ = {status, std::move(type), std::move(detail)};
}

namespace {

// The count of header fields of that name.
size_t countOf(const bhttp::fields &fields, bhttp::field name) {
    const auto range = fields.equal_range(name);
    return static_cast<size_t>(std::distance(range.first, range.second));
}

bool isToken(std::string_view s);

// The parser knows only HTTP/1.x: a request line that ends in another
// well-formed version ("HTTP/2.0") asks for one the server does not speak.
bool otherVersion(std::string_view bytes) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos || end < 9 || bytes[end - 1] != '\r') {
        return false;
    }
    const std::string_view v = bytes.substr(end - 9, 8);
    return v.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(v[5])) &&
           v[6] == '.' && std::isdigit(static_cast<unsigned char>(v[7])) && v[5] != '1';
}

} // namespace

bool RequestReader::checkHeader() {
    const auto &m = parser_->p.get();
    const unsigned version = m.version();
    if (version / 10 != 1) {
        fail(505, "version-not-supported",
             "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) +
                 " is not served: send HTTP/1.1 or HTTP/1.0");
        return false;
    }
    if (m.target().size() > limits_.maxTargetBytes) {
        fail(414, "target-too-long",
             "the request target is longer than " + std::to_string(limits_.maxTargetBytes) +
                 " bytes");
        return false;
    }
    const size_t hosts = countOf(m, bhttp::field::host);
    if (hosts > 1 || (version >= 11 && hosts == 0)) {
        fail(400, "bad-request",
             hosts > 1 ? "the request has more than one Host header"
                       : "an HTTP/1.1 request needs a Host header");
        return false;
    }
    const auto te = m.find(bhttp::field::transfer_encoding);
    if (te != m.end()) {
        if (version < 11) {
            fail(400, "bad-request", "an HTTP/1.0 request cannot have a Transfer-Encoding");
            return false;
        }
        if (countOf(m, bhttp::field::transfer_encoding) != 1 ||
            !beast::iequals(te->value(), "chunked")) {
            fail(501, "not-implemented",
                 "the only transfer coding of a request served is \"chunked\" alone");
            return false;
        }
    }
    const auto expect = m.find(bhttp::field::expect);
    if (expect != m.end() && !beast::iequals(expect->value(), "100-continue")) {
        fail(417, "expectation-failed", "the only expectation served is \"100-continue\"");
        return false;
    }
    return true;
}

// The parser is given the headers whole (as one piece, however they came),
// so that what it finds does not depend on how the bytes were cut; and the
// bound holds for the request line and the headers together (the parser's
// own bound counts each of the two apart).
bool RequestReader::headerArrived() {
    const size_t limit = limits_.maxHeaderBytes;
    for (; scanned_ < pending_.size() && scanned_ < limit; ++scanned_) {
        // What can never be HTTP is refused at once, not at the deadline:
        // a control character anywhere, a method that is not a token.
        const char c = pending_[scanned_];
        if (c != '\n' && c != '\r' && c != '\t' &&
            (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) {
            fail(400, "bad-request", "the request holds a control character");
            return false;
        }
        if (!methodRead_) {
            if (c == ' ' && scanned_ > 0) {
                methodRead_ = true;
            } else if (!isToken(std::string_view(&c, 1))) {
                fail(400, "bad-request", "the request does not begin with a method");
                return false;
            }
        }
        if (c != '\n') {
            continue;
        }
        const size_t next = scanned_ + 1;
        size_t end = 0; // past the empty line
        if (next < pending_.size() && pending_[next] == '\n') {
            end = next + 1;
        } else if (next + 1 < pending_.size() && pending_[next] == '\r' &&
                   pending_[next + 1] == '\n') {
            end = next + 2;
        } else if (next + 1 >= pending_.size()) {
            break; // this line end again with more bytes
        }
        if (end != 0) {
            if (end > limit) {
                tooLong();
                return false;
            }
            headerEnd_ = end;
            return true;
        }
    }
    if (pending_.size() >= limit && scanned_ >= limit) {
        tooLong();
    }
    return false;
}

void RequestReader::tooLong() {
    const size_t line = pending_.find('\n');
    if (line == std::string::npos || line >= limits_.maxHeaderBytes) {
        fail(414, "target-too-long",
             "the request line is longer than " + std::to_string(limits_.maxHeaderBytes) +
                 " bytes");
    } else {
        fail(431, "header-too-large",
             "the request line and headers are longer than " +
                 std::to_string(limits_.maxHeaderBytes) + " bytes");
    }
}

void RequestReader::parse() {
    while (state_ == State::Empty || state_ == State::Headers || state_ == State::Body) {
        if (state_ == State::Empty) {
            // Empty lines before a request line are ignored.
            const size_t start = pending_.find_first_not_of("\r\n");
            pending_.erase(0, start == std::string::npos ? pending_.size() : start);
            if (pending_.empty()) {
                return;
            }
            parser_ = std::make_unique<Parser>();
            const size_t headerLimit =
                std::min<size_t>(limits_.maxHeaderBytes, std::numeric_limits<uint32_t>::max());
            // (checked here before the parser sees the headers)
            parser_->p.header_limit(static_cast<std::uint32_t>(headerLimit));
            parser_->p.body_limit(limits_.maxBodyBytes);
            parser_->p.eager(true);
            state_ = State::Headers;
            scanned_ = 0;
            methodRead_ = false;
        }
        if (state_ == State::Headers && !headerArrived()) {
            return;
        }
        // The headers alone first, then the body at most the headers' bound
        // at a time: a chunk's header line or the trailer has to fit in it,
        // however the bytes came.
        const size_t give = state_ == State::Headers
                                ? headerEnd_
                                : std::min(pending_.size(), limits_.maxHeaderBytes);
        beast::error_code ec;
        const size_t used = parser_->p.put(boost::asio::buffer(pending_.data(), give), ec);
        pending_.erase(0, used);
        if (state_ == State::Headers && parser_->p.is_header_done()) {
            if (!checkHeader()) {
                return;
            }
            state_ = State::Body;
        }
        if (ec == bhttp::error::need_more && state_ == State::Headers) {
            // It had the headers whole, up to their empty line.
            fail(400, "bad-request", "the request line or the headers are malformed");
            return;
        }
        if (ec == bhttp::error::need_more) {
            // The parser took what it could of the window: the bytes held
            // past the window go to it before waiting for more.
            if (used != 0) {
                continue;
            }
            // A chunk's header line (or the trailer) is read whole by the
            // parser: it is held to the bound of the headers.
            if (state_ == State::Body && pending_.size() >= limits_.maxHeaderBytes) {
                fail(400, "bad-request",
                     "a chunk header or the trailer is longer than " +
                         std::to_string(limits_.maxHeaderBytes) + " bytes");
            }
            return;
        }
        if (ec == bhttp::error::header_limit) {
            tooLong();
            return;
        }
        if (ec == bhttp::error::body_limit) {
            fail(413, "body-too-large",
                 "the body is longer than " + std::to_string(limits_.maxBodyBytes) + " bytes");
            return;
        }
        if (ec == bhttp::error::bad_version && otherVersion(pending_)) {
            fail(505, "version-not-supported", "only HTTP/1.1 and HTTP/1.0 are served");
            return;
        }
        if (ec) {
            fail(400, "bad-request", "the request is not valid HTTP/1.1 (" + ec.message() + ")");
            return;
        }
        if (parser_->p.is_done()) {
            state_ = State::Done;
            return;
        }
        if (used == 0) {
            return;
        }
    }
}

bool RequestReader::expectsContinue() const {
    if (state_ != State::Body || !parser_) {
        return false;
    }
    const auto &m = parser_->p.get();
    return m.version() >= 11 && m.find(bhttp::field::expect) != m.end();
}

bool RequestReader::keepAlive() const {
    return parser_ && parser_->p.is_header_done() && parser_->p.get().keep_alive();
}

Request RequestReader::take() {
    Request r;
    if (state_ != State::Done) {
        return r;
    }
    bhttp::request<bhttp::string_body> m = parser_->p.release();
    parser_.reset();
    state_ = State::Empty;
    r.method = std::string(m.method_string());
    r.target = std::string(m.target());
    r.version = m.version() == 10 ? 10 : 11;
    for (const auto &f : m) {
        r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    r.body = std::move(m.body());
    return r;
}

namespace {

bool isToken(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool hasToken(std::string_view list, std::string_view token) {
    for (const auto &t : bhttp::token_list{list}) {
        if (beast::iequals(t, token)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<Head> responseHead(const Response &response, int version, bool keepAlive, bool head,
                                 std::string &why) {
    if (response.status < 200 || response.status > 599) {
        why = "the answer's status " + std::to_string(response.status) + " cannot be sent";
        return std::nullopt;
    }
    bhttp::response_header<> h;
    h.version(version == 10 ? 10 : 11);
    h.result(static_cast<unsigned>(response.status));
    const auto known = bhttp::int_to_status(static_cast<unsigned>(response.status));
    h.reason(known == bhttp::status::unknown ? "" : bhttp::obsolete_reason(known));
    Head out;
    out.close = !keepAlive;
    for (const auto &[name, value] : response.headers) {
        if (!isToken(name) || !isFieldValue(value)) {
            why = "the answer's header \"" + name + "\" cannot be sent";
            return std::nullopt;
        }
        if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) {
            continue;
        }
        if (beast::iequals(name, "Connection")) {
            out.close = out.close || hasToken(value, "close");
            continue;
        }
        h.insert(name, value);
    }
    const bool noBody = response.status == 204 || response.status == 304;
    out.bodyAllowed = !head && !noBody;
    if (response.stream) {
        out.close = true;
        out.chunked = version != 10;
        if (out.chunked && !noBody) {
            h.set(bhttp::field::transfer_encoding, "chunked");
        }
    } else if (!noBody) {
        h.set(bhttp::field::content_length, std::to_string(response.body.size()));
    }
    if (out.close) {
        h.set(bhttp::field::connection, "close");
    } else if (version == 10) {
        h.set(bhttp::field::connection, "keep-alive");
    }
    std::ostringstream os;
    os << h;
    out.bytes = os.str();
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

std::string chunk(std::string_view data) {
    if (data.empty()) {
        return {};
    }
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size);
    out.append(data);
    out.append("\r\n");
    return out;
}

std::string_view lastChunk() {
    return "0\r\n\r\n";
}

std::string_view continueAnswer() {
    return "HTTP/1.1 100 Continue\r\n\r\n";
}

} // namespace service::http::protocol
