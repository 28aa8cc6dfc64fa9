// Serial-library test double: records every call and plays scripted answers.
// Built twice: complete, and (KORVAN_DOUBLE_WITHOUT_WRITE) without WriteCommand.
#include "korvan_double.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// One scripted reply, used up by a single WriteCommand. The strings carry their own length, so
// zero bytes inside a reply survive.
struct Answer {
    int16_t result;
    std::string data;
    std::string status;
};

// What a call looked like on arrival. The command is copied because the caller's buffer may change
// or vanish before a test asks for it.
struct Record {
    int kind;
    int32_t argument;
    uint8_t seq;
    std::string command;
    bool dataZeroed;
    bool statusZeroed;
    bool distinct;
};

// The initial values here are also what a reset goes back to.
struct State {
    std::vector<Record> calls;
    std::deque<Answer> answers;
    int32_t initResult = 1;
    int16_t closeResult = 0;
};

// Built on first use and shared by every exported function, so the calls the driver makes and the
// control calls of a test meet in one object. No lock guards it: calls must come one at a time.
State &state() {
    static State s;
    return s;
}

// The size assumed for both caller buffers. The zero check reads this many bytes whatever the
// caller allocated, so a shorter buffer would be read past its end.
constexpr size_t kBuffer = 512;

// The build without WriteCommand leaves this function without a caller, hence the attribute.
[[maybe_unused]] bool zeroed(const char *buffer) {
    for (size_t i = 0; i < kBuffer; ++i) {
        if (buffer[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitComm(uint8_t port) {
    state().calls.push_back({KD_INIT, port, 0, {}, false, false, false});
    return state().initResult;
}

#ifndef KORVAN_DOUBLE_WITHOUT_WRITE
__attribute__((visibility("default"))) int16_t
WriteCommand(int32_t handle, uint8_t seq, char *command, char *data, char *status) {
    // Taken before anything is written, since the zero checks must see the buffers as they
    // arrived. A null command is recorded as empty text. Buffers starting exactly 512 bytes apart
    // count as distinct; at 511 they share a byte.
    Record r{KD_WRITE,
             handle,
             seq,
             command != nullptr ? std::string(command) : std::string(),
             data != nullptr && zeroed(data),
             status != nullptr && zeroed(status),
             data != nullptr && status != nullptr &&
                 (data + kBuffer <= status || status + kBuffer <= data)};
    state().calls.push_back(std::move(r));
    // Done after the command was copied into the record. An empty command is left alone, as its
    // first byte is the terminator.
    if (command != nullptr && command[0] != 0) {
        command[0] = '#'; // the library may overwrite the command text
    }
    if (state().answers.empty()) {
        return 0;
    }
    // Moved out first, because removing the entry destroys it.
    Answer a = std::move(state().answers.front());
    state().answers.pop_front();
    if (data != nullptr) {
        // Only the reply's own bytes are written, at most 512; the rest of the buffer keeps what
        // the caller put there.
        std::memcpy(data, a.data.data(), a.data.size() < kBuffer ? a.data.size() : kBuffer);
    }
    if (status != nullptr) {
        std::memcpy(status, a.status.data(), a.status.size() < kBuffer ? a.status.size() : kBuffer);
    }
    return a.result;
}
#endif

__attribute__((visibility("default"))) int16_t CloseComm(int32_t handle) {
    state().calls.push_back({KD_CLOSE, handle, 0, {}, false, false, false});
    return state().closeResult;
}

__attribute__((visibility("default"))) const char *korvan_double_name(void) {
    return "korvan-test-double";
}

__attribute__((visibility("default"))) void korvan_double_reset(void) {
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
    // A null pointer gives an empty text whatever length came with it, as std::string must not be
    // built from null with a nonzero length.
    state().answers.push_back(
        {result, std::string(data != nullptr ? data : "", data != nullptr ? data_length : 0),
         std::string(status != nullptr ? status : "", status != nullptr ? status_length : 0)});
}

__attribute__((visibility("default"))) size_t korvan_double_call_count(void) {
    return state().calls.size();
}

__attribute__((visibility("default"))) int korvan_double_call(size_t index, KorvanDoubleCall *out) {
    if (index >= state().calls.size() || out == nullptr) {
        return 0;
    }
    // The command is lent, not copied: the caller gets a pointer into this record.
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
