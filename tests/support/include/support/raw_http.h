// Hostile and unusual HTTP clients for the server's tests and benchmark: a
// raw TCP connection to a loopback port that sends exactly the bytes given
// (half-closes, stops reading, sends slowly), a reader of one answer off such
// a connection, the flood of parallel chunked bodies, and this process's
// resident memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One answer read off a raw connection.
struct RawAnswer {
    int status = 0;   // 0: none (the connection ended or the wait passed first)
    std::string head; // the status line and headers
    std::string body; // Content-Length bytes, or the chunks decoded
    bool chunked = false;
    // The value of a header in `head` (first, without case), or "".
    std::string header(std::string_view name) const;
};

class RawConnection {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it did.
    explicit RawConnection(uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return fd_ >= 0; }
    // All of it; false when the connection refused some.
    bool send(std::string_view bytes);
    void shutdownWrite();
    void close();
    // The next answer (100 Continue included), waiting at most `wait`.
    RawAnswer readAnswer(std::chrono::milliseconds wait);
    // True when the server ended the connection (end of stream or reset)
    // within `wait`; whatever it sent first is dropped and counted.
    bool endsWithin(std::chrono::milliseconds wait, size_t *bytesBefore = nullptr);
    // What arrived within `wait` without ending it (no more than `most`).
    std::string readSome(std::chrono::milliseconds wait, size_t most = 1 << 16);
    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    std::string in_;
    bool ended_ = false;
};

// `clients` connections at once each try to send a chunked POST body of
// `bytesEach` bytes in chunks of 64 KiB, reading while they send; each
// one's answer status (0: none) in order. Stops each client at its answer,
// at the server's end of the connection, or after `wait`.
std::vector<int> floodChunkedBodies(uint16_t port, size_t clients, size_t bytesEach,
                                    std::chrono::milliseconds wait, size_t *peakRssBytes = nullptr);

// This process's resident memory now (Linux /proc/self/status), 0 if unknown.
size_t residentBytes();

} // namespace test_support
