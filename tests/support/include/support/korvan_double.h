// Control interface of the serial-library test double. The double is built as
// a shared library under the real name (libKorvan.so), in a folder of its own
// for each build (tests/support/CMakeLists.txt names the folders); tests reach
// it through the normal loader search (LD_LIBRARY_PATH) and look these
// functions up with dlsym (KorvanDoubleControls below). Nothing here is
// linked into a test.
//
// The double records every call and plays answers: queued ones first, in
// order, then its script. Two builds play the script of a test that sets
// every result itself:
//     InitComm and InitCommWithSettings answer the set init result (1),
//     CloseComm the set close result (0), WriteCommand returns 0 and writes
//     nothing,
// and two the device script, a device with fixed answers:
//     InitComm(port)  -> port + 40 (a positive handle); port 0 or above 199 -> -1
//     InitCommWithSettings(block) -> 41, as port 1, for a block with a line
//                        "KORVAN_PORT=" and a value; -23 (bad settings)
//                        otherwise, a null pointer included
//     CloseComm(h)    -> 0 for a handle it gave out, -1 otherwise
//     WriteCommand    -> -5 for a bad handle or a missing buffer (nothing
//                        queued is used up), otherwise by the command code:
//       'J'  the six status bytes 83 80 81 80 80 80 (syntax error, invalid
//            command code, no paper)
//       'A'  the day's totals 279.70, 146.70, 133.00 in 13-character fields
//       's'  totals of a date range by the selector (4, 11, 14)
//       '!'  a failed exchange (-1)
//       else the command text itself, so a test sees what the driver sent
//     and in the status buffer six bytes 0x80 (no flag set).
// Of each pair one build lacks WriteCommand, for a library without an entry
// point; one more build (the test script) lacks InitCommWithSettings, as a
// library of an older release. Every WriteCommand overwrites the first byte of
// the command text with '#' once it has answered: the library may do that, and
// callers must not rely on their text afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dlfcn.h>

extern "C" {

enum KorvanDoubleKind { KD_INIT = 1, KD_WRITE = 2, KD_CLOSE = 3, KD_INIT_SETTINGS = 4 };

struct KorvanDoubleCall {
    int kind;         // KorvanDoubleKind
    int32_t argument; // the port (InitComm), the handle (WriteCommand, CloseComm); for
                      // InitCommWithSettings 0, or -1 when the block was a null pointer
    uint8_t seq;      // WriteCommand only
    // The bytes before the terminating zero: the command (WriteCommand) or
    // the settings block (InitCommWithSettings).
    const char *command;
    size_t command_length; // valid until the next reset
    int data_zeroed;       // all 512 bytes of the data buffer were 0 on arrival
    int status_zeroed;     // all 512 bytes of the status buffer were 0 on arrival
    int buffers_distinct;  // the two buffers did not overlap
};

// "korvan-test-double"; tells the test it found the double, not the real library.
typedef const char *(*korvan_double_name_fn)(void);
// Forgets every call and every queued answer; InitComm answers 1, CloseComm 0.
typedef void (*korvan_double_reset_fn)(void);
typedef void (*korvan_double_set_init_result_fn)(int32_t result);
typedef void (*korvan_double_set_close_result_fn)(int16_t result);
// Queues the answer to the next WriteCommand: its result, and the bytes it
// writes from the start of the data and of the status buffer (each at most 512
// bytes, written as given: add the terminating zero yourself if you want one).
typedef void (*korvan_double_push_answer_fn)(int16_t result, const char *data, size_t data_length,
                                             const char *status, size_t status_length);
typedef size_t (*korvan_double_call_count_fn)(void);
// Copies call number `index` (from 0) into *out; 0 when there is no such call.
typedef int (*korvan_double_call_fn)(size_t index, KorvanDoubleCall *out);
}

// The double's control functions in a loaded library (a dlopen handle).
struct KorvanDoubleControls {
    korvan_double_name_fn name = nullptr;
    korvan_double_reset_fn reset = nullptr;
    korvan_double_set_init_result_fn setInit = nullptr;
    korvan_double_set_close_result_fn setClose = nullptr;
    korvan_double_push_answer_fn push = nullptr;
    korvan_double_call_count_fn count = nullptr;
    korvan_double_call_fn call = nullptr;

    // Looks every one up by name; true when the library has them all.
    bool lookUp(void *library) {
        find(library, name, "korvan_double_name");
        find(library, reset, "korvan_double_reset");
        find(library, setInit, "korvan_double_set_init_result");
        find(library, setClose, "korvan_double_set_close_result");
        find(library, push, "korvan_double_push_answer");
        find(library, count, "korvan_double_call_count");
        find(library, call, "korvan_double_call");
        return name && reset && setInit && setClose && push && count && call;
    }

private:
    template <typename Fn>
    static void find(void *library, Fn &fn, const char *symbol) {
        fn = library ? reinterpret_cast<Fn>(dlsym(library, symbol)) : nullptr;
    }
};
