// The Windows backend: a serial port through the Win32 communications API.
//
// Port N defaults to \\.\COM<N>; a KORVAN_PORT<N> value such as "COM3" gets the
// \\.\ prefix (needed from COM10 on), a value that already starts with "\\" is
// used as it is. The port is opened for exclusive use (no sharing), set to 8N1
// with no flow control through the DCB, and every read and write waits through
// COMMTIMEOUTS. Modem-control and buffer calls (DTR, RTS, queue sizes) that a
// port or a driver does not support are not failures: only the line settings
// themselves must be taken.
#include "port.h"
#include "settings.h"

#include "korvan/korvan.h"

#include <windows.h>

#include <cctype>

namespace korvan {

std::string defaultDeviceName(uint8_t port) {
    return "\\\\.\\COM" + std::to_string(static_cast<int>(port));
}

namespace {

std::string fullDeviceName(const std::string &device) {
    if (device.rfind("\\\\", 0) == 0) {
        return device;
    }
    return "\\\\.\\" + device;
}

// What a failed CreateFile says about the name: nothing there, in use, or a
// name that cannot be a serial device at all.
int openErrorCode(DWORD err, const std::string &name) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_CANT_RESOLVE_FILENAME: // symbolic links that lead in a circle
        return KORVAN_E_NO_DEVICE;
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: // no device has such a name
        return KORVAN_E_BAD_SETTINGS;
    case ERROR_ACCESS_DENIED: {
        // What a port that another handle holds answers, and a folder too.
        const DWORD attributes = GetFileAttributesA(name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? KORVAN_E_BAD_SETTINGS
                   : KORVAN_E_PORT_BUSY;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return KORVAN_E_PORT_BUSY;
    default:
        return KORVAN_E_LINE;
    }
}

class Win32Line : public ByteLine {
public:
    explicit Win32Line(HANDLE h) : h_(h) {}
    ~Win32Line() override {
        PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        CloseHandle(h_);
    }

    IoResult write(std::span<const uint8_t> bytes, int timeoutMs) override {
        const int64_t end = nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
        size_t done = 0;
        while (done < bytes.size()) {
            const int64_t left = end - nowMs();
            if (left <= 0) {
                return IoResult::Timeout;
            }
            COMMTIMEOUTS t{};
            t.ReadIntervalTimeout = MAXDWORD; // reads do not wait (see read())
            t.WriteTotalTimeoutConstant = static_cast<DWORD>(left);
            if (!setTimeouts(t)) {
                return IoResult::Error;
            }
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(bytes.size() - done);
            if (!WriteFile(h_, bytes.data() + done, chunk, &written, nullptr)) {
                return lineFailed();
            }
            done += written;
            if (written == 0) {
                return IoResult::Timeout;
            }
        }
        return IoResult::Ok;
    }

    IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        if (buf.empty()) {
            return IoResult::Ok;
        }
        DWORD n = 0;
        if (timeoutMs > 0) {
            // Wait for the first byte alone: a read of one byte returns as soon
            // as it has arrived, whatever the driver makes of the special
            // "return with the first byte" time-outs (some wait them out).
            COMMTIMEOUTS wait{};
            wait.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
            if (!setTimeouts(wait)) {
                return IoResult::Error;
            }
            if (!ReadFile(h_, buf.data(), 1, &n, nullptr)) {
                return lineFailed();
            }
            if (n == 0) {
                return IoResult::Timeout;
            }
        }
        // Then whatever else has arrived, without waiting.
        COMMTIMEOUTS now{};
        now.ReadIntervalTimeout = MAXDWORD;
        if (!setTimeouts(now)) {
            return IoResult::Error;
        }
        DWORD more = 0;
        if (!ReadFile(h_, buf.data() + n, static_cast<DWORD>(buf.size() - n), &more, nullptr)) {
            if (n == 0) {
                return lineFailed();
            }
            more = 0; // the byte already read is delivered; the failure shows next time
        }
        got = n + more;
        return got > 0 ? IoResult::Ok : IoResult::Timeout;
    }

    void discardInput() override {
        PurgeComm(h_, PURGE_RXCLEAR);
        DWORD errors = 0;
        ClearCommError(h_, &errors, nullptr);
    }

    int64_t nowMs() override { return static_cast<int64_t>(GetTickCount64()); }

private:
    bool setTimeouts(const COMMTIMEOUTS &t) {
        if (haveTimeouts_ && t.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
            t.ReadTotalTimeoutMultiplier == timeouts_.ReadTotalTimeoutMultiplier &&
            t.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
            t.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier &&
            t.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant) {
            return true;
        }
        COMMTIMEOUTS copy = t;
        if (!SetCommTimeouts(h_, &copy)) {
            haveTimeouts_ = false;
            return false;
        }
        timeouts_ = t;
        haveTimeouts_ = true;
        return true;
    }

    // A failed ReadFile/WriteFile: a line error (framing, overrun, break) that
    // ClearCommError clears lets the next call go on; anything else (device
    // gone) is a dead line as well, and the exchange reports it.
    IoResult lineFailed() {
        DWORD errors = 0;
        ClearCommError(h_, &errors, nullptr);
        return IoResult::Error;
    }

    HANDLE h_;
    COMMTIMEOUTS timeouts_{};
    bool haveTimeouts_ = false;
};

// 8N1, binary, no parity check, no hardware or software flow control; DTR and
// RTS raised when the port has them.
void lineSettings(DCB &dcb, int baud, bool modemLines) {
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = modemLines ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = modemLines ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

std::string upper(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

OpenedPort openPort(const std::string &device, int baud) {
    OpenedPort out;
    const std::string name = fullDeviceName(device);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        out.status = openErrorCode(GetLastError(), name);
        return out;
    }
    auto fail = [&](int code) {
        CloseHandle(h);
        out.status = code;
        return std::move(out);
    };
    if (GetFileType(h) != FILE_TYPE_CHAR) {
        return fail(KORVAN_E_BAD_SETTINGS);
    }
    DCB original{};
    original.DCBlength = sizeof(DCB);
    if (!GetCommState(h, &original)) {
        return fail(KORVAN_E_BAD_SETTINGS); // not a serial port
    }
    // Some ports (virtual ports, pseudo-terminals behind an emulation layer)
    // refuse the modem lines: then the line goes without DTR and RTS.
    DCB dcb = original;
    lineSettings(dcb, baud, true);
    if (!SetCommState(h, &dcb)) {
        dcb = original;
        lineSettings(dcb, baud, false);
        if (!SetCommState(h, &dcb)) {
            return fail(KORVAN_E_BAD_SETTINGS);
        }
    }
    SetupComm(h, 4096, 4096);      // a hint; drivers may ignore it
    EscapeCommFunction(h, SETDTR); // optional modem lines
    EscapeCommFunction(h, SETRTS);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    out.identity = "com:" + upper(name);
    out.line = std::make_unique<Win32Line>(h);
    out.status = KORVAN_OK;
    return out;
}

} // namespace korvan
