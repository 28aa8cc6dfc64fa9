// The server's HTTP/1.x framing without I/O: a reader that turns the bytes of
// a connection into whole requests or into the answer a request that breaks
// the protocol or the limits gets, and the builders of what goes back (the
// head of an answer, the chunks of a streamed body). The connection code feeds
// the reader what the socket gave and writes what the builders make; the fuzz
// target drives the reader with any bytes.
#pragma once

#include "http/server.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace service::http::protocol {

struct Limits {
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxTargetBytes = 8 * 1024;
    size_t maxBodyBytes = 64 * 1024;
};

// Why a request cannot be served: the status, the stable type and a sentence,
// for the ProblemMaker. The connection always closes after such an answer.
struct Failure {
    int status = 0;
    std::string type;
    std::string detail;
};

// One request at a time: feed() the bytes as they come; once the request is
// Done, take() it, and the bytes after it (a pipelined request) stay buffered
// for the next one. Failed is final for the connection.
class RequestReader {
public:
    enum class State {
        Empty,   // no byte of the request yet
        Headers, // the request line and headers are arriving
        Body,    // the headers are read, the body is arriving
        Done,    // a whole request is waiting for take()
        Failed,  // see failure()
    };

    explicit RequestReader(Limits limits);
    ~RequestReader();
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    // Appends the bytes and reads as far as they go; feed({}) reads what is
    // buffered. Bytes fed after Done or Failed are only buffered.
    void feed(std::string_view bytes);
    State state() const { return state_; }
    // The headers are read, the client waits for "100 Continue" before it
    // sends the body, and the body is not complete yet.
    bool expectsContinue() const;
    // Whether the connection may stay open after the answer (headers read).
    bool keepAlive() const;
    const Failure &failure() const { return failure_; }
    // The Done request (the reader is Empty or Headers again after it).
    Request take();
    // Bytes held and not yet read as part of a request.
    size_t buffered() const { return pending_.size(); }

private:
    struct Parser;
    void parse();
    bool headerArrived();
    void tooLong();
    void fail(int status, std::string type, std::string detail);
    bool checkHeader();

    Limits limits_;
    State state_ = State::Empty;
    std::string pending_;
    size_t scanned_ = 0;   // of pending_, for the end of the headers
    size_t headerEnd_ = 0; // past their empty line, once found
    bool methodRead_ = false;
    std::unique_ptr<Parser> parser_;
    Failure failure_;
};

// Header names compared as HTTP compares them (without case).
bool sameName(std::string_view a, std::string_view b);

// The head of an answer: the status line, the handler's headers, the
// server's framing (Content-Length, or chunked for a streamed body on
// HTTP/1.1) and Connection, ending with the empty line.
struct Head {
    std::string bytes;
    bool close = false;      // the connection ends after this answer
    bool chunked = false;    // the streamed body goes in chunks
    bool bodyAllowed = true; // false for HEAD, 1xx, 204 and 304
};

// `version`: the request's (10 or 11); `keepAlive`: what the request allows;
// `head`: a HEAD request (Content-Length is the body's, no body follows).
// Null with `why` set when the handler's answer cannot be sent (a status
// outside 200..599, a header name that is not a token, a value with a
// control character).
std::optional<Head> responseHead(const Response &response, int version, bool keepAlive, bool head,
                                 std::string &why);

// One chunk of a chunked body (nothing for empty data: an empty chunk would
// end the body), and the chunk that ends it.
std::string chunk(std::string_view data);
std::string_view lastChunk();
// The interim answer to "Expect: 100-continue".
std::string_view continueAnswer();

} // namespace service::http::protocol
