// Serial-library test double: records every call and plays queued answers,
// then one of two scripts (support/korvan_double.h): the device script when
// built with KORVAN_DOUBLE_DEVICE_SCRIPT. Without WriteCommand when built with
// KORVAN_DOUBLE_WITHOUT_WRITE, without InitCommWithSettings when built with
// KORVAN_DOUBLE_WITHOUT_SETTINGS.
#include "support/korvan_double.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The texts are strings with a length, so an answer may hold zero bytes.
struct Answer {
    int16_t result;
    std::string data;
    std::string status;
};

// What one call looked like on entry. The command is a copy, because WriteCommand changes the
// caller's text afterwards, and argument is the port or the handle, depending on the kind.
struct Record {
    int kind;
    int32_t argument;
    uint8_t seq;
    std::string command;
    bool dataZeroed;
    bool statusZeroed;
    bool distinct;
};

#ifdef KORVAN_DOUBLE_DEVICE_SCRIPT
constexpr bool kDevice = true;
#else
constexpr bool kDevice = false;
#endif

struct State {
    std::vector<Record> calls;
    std::deque<Answer> answers;
    // Only the build without the device script uses these two results; the script works out its
    // own.
    int32_t initResult = 1;
    int16_t closeResult = 0;
};

State &state() {
    // Built at the first call, so the double also works when it is used before other static
    // objects are ready.
    static State s;
    return s;
}

// Both answer buffers must be this large, since zeroed() reads a buffer to its end unless it meets
// another value first.
constexpr size_t kBuffer = 512;

// May be unused, as are the helpers below, because a build without WriteCommand has no caller for
// them.
[[maybe_unused]] bool zeroed(const char *buffer) {
    for (size_t i = 0; i < kBuffer; ++i) {
        if (buffer[i] != 0) {
            return false;
        }
    }
    return true;
}

// Copies the bytes as they are, cut at 512, and adds no terminator.
[[maybe_unused]] void put(char *buffer, const std::string &bytes) {
    std::memcpy(buffer, bytes.data(), bytes.size() < kBuffer ? bytes.size() : kBuffer);
}

// A text with its terminating zero, at most 511 characters.
[[maybe_unused]] void putText(char *buffer, const char *text) {
    put(buffer, std::string(text, strnlen(text, kBuffer - 1)) + '\0');
}

bool deviceHandle(int32_t h) {
    // Handles 41 to 239, which are just what InitComm gives for the ports 1 to 199 by adding 40.
    return h > 40 && h < 240;
}

// The device script's answer to one command.
[[maybe_unused]] int16_t deviceAnswer(const char *command, char *data, char *status) {
    // Written before the command is looked at, so the failing '!' command also leaves a status,
    // though its data stays untouched.
    putText(status, "\x80\x80\x80\x80\x80\x80");
    switch (command[0]) {
    case 'J':
        putText(data, "\x83\x80\x81\x80\x80\x80");
        break;
    case 'A':
        putText(data, "0000000279.70,0000000146.70,0000000133.00");
        break;
    case 's':
        // The commas on both sides keep ",4," from matching inside a number such as 14 or 41.
        if (std::strstr(command, ",4,") != nullptr) {
            putText(data, "0000000100.50,0000000200.25");
        } else if (std::strstr(command, ",11,") != nullptr) {
            putText(data, "0000000010.00,0000000020.00");
        } else {
            putText(data, "0000000000042");
        }
        break;
    case '!':
        return -1;
    default:
        // An unknown command comes back as its own data, so a test can see what reached the
        // library.
        putText(data, command);
        break;
    }
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitComm(uint8_t port) {
    // Recorded before the result is chosen, so refused calls count as well.
    state().calls.push_back({KD_INIT, port, 0, {}, false, false, false});
    if (kDevice) {
        return port == 0 || port > 199 ? -1 : int32_t(port) + 40;
    }
    return state().initResult;
}

#ifndef KORVAN_DOUBLE_WITHOUT_SETTINGS
__attribute__((visibility("default"))) int32_t InitCommWithSettings(const char *settings) {
    // A null block is recorded as empty text, and the argument -1 tells it from a block that
    // really was empty.
    const std::string block = settings != nullptr ? settings : "";
    state().calls.push_back(
        {KD_INIT_SETTINGS, settings != nullptr ? 0 : -1, 0, block, false, false, false});
    if (kDevice) {
        // The newline put in front lets the key match on the first line too, and makes the
        // position found count from the start of block. The key has 12 characters, so at + 12 is
        // the first of the value: "KORVAN_PORT=3" gives 0, then '3', and so 41. An empty value
        // gives -23.
        const size_t at = ("\n" + block).find("\nKORVAN_PORT=");
        const bool named = at != std::string::npos && at + 12 < block.size() &&
                           block[at + 12] != '\n' && block[at + 12] != '\r';
        return named ? 41 : -23;
    }
    return state().initResult;
}
#endif

#ifndef KORVAN_DOUBLE_WITHOUT_WRITE
__attribute__((visibility("default"))) int16_t
WriteCommand(int32_t handle, uint8_t seq, char *command, char *data, char *status) {
    // Filled in before any answer is written, as the flags describe the buffers the caller passed.
    // They are distinct if their 512 bytes do not overlap: a status 512 bytes after data passes,
    // one 256 bytes after does not.
    Record r{KD_WRITE,
             handle,
             seq,
             command != nullptr ? std::string(command) : std::string(),
             data != nullptr && zeroed(data),
             status != nullptr && zeroed(status),
             data != nullptr && status != nullptr &&
                 (data + kBuffer <= status || status + kBuffer <= data)};
    state().calls.push_back(std::move(r));
    // Checked ahead of the queue, so a refused call uses up no queued answer and deviceAnswer()
    // never gets a null pointer.
    if (kDevice &&
        (!deviceHandle(handle) || command == nullptr || data == nullptr || status == nullptr)) {
        return -5;
    }
    int16_t result = 0;
    // Queued answers come first in both builds. When none is left, the device script answers, or
    // else the result is 0 and the buffers stay as they were.
    if (!state().answers.empty()) {
        Answer a = std::move(state().answers.front());
        state().answers.pop_front();
        if (data != nullptr) {
            put(data, a.data);
        }
        if (status != nullptr) {
            put(status, a.status);
        }
        result = a.result;
    } else if (kDevice) {
        result = deviceAnswer(command, data, status);
    }
    // Has to follow deviceAnswer(), which still reads the command.
    if (command != nullptr && command[0] != 0) {
        command[0] = '#'; // the library may overwrite the command text
    }
    return result;
}
#endif

__attribute__((visibility("default"))) int16_t CloseComm(int32_t handle) {
    state().calls.push_back({KD_CLOSE, handle, 0, {}, false, false, false});
    if (kDevice) {
        // Only the range is checked, so closing the same handle twice succeeds both times.
        return deviceHandle(handle) ? 0 : -1;
    }
    return state().closeResult;
}

__attribute__((visibility("default"))) const char *korvan_double_name(void) {
    return "korvan-test-double";
}

__attribute__((visibility("default"))) void korvan_double_reset(void) {
    // Puts back the default results too and drops unused answers, so nothing carries over into the
    // next test.
    state() = State{};
}

__attribute__((visibility("default"))) void korvan_double_set_init_result(int32_t result) {
    state().initResult = result;
}

__attribute__((visibility("default"))) void korvan_double_set_close_result(int16_t result) {
    state().closeResult = result;
}

__attribute__((visibility("default"))) void
korvan_double_push_answer(int16_t result, const char *data, size_t data_length, const char *status,
                          size_t status_length) {
    // A null pointer gives an empty text whatever its length says, so nothing is read through it.
    state().answers.push_back(
        {result, std::string(data != nullptr ? data : "", data != nullptr ? data_length : 0),
         std::string(status != nullptr ? status : "", status != nullptr ? status_length : 0)});
}

__attribute__((visibility("default"))) size_t korvan_double_call_count(void) {
    return state().calls.size();
}

// The command is handed out as a pointer into the record. It holds only until the next recorded
// call, which may move the records, or the next reset.
__attribute__((visibility("default"))) int korvan_double_call(size_t index, KorvanDoubleCall *out) {
    if (index >= state().calls.size() || out == nullptr) {
        return 0;
    }
    const Record &r = state().calls[index];
    *out = {r.kind,
            r.argument,
            r.seq,
            r.command.data(),
            r.command.size(),
            r.dataZeroed ? 1 : 0,
            r.statusZeroed ? 1 : 0,
            r.distinct ? 1 : 0};
    return 1;
}
}
