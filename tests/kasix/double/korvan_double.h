// Control interface of the serial-library test double. The double is built as
// a shared library under the real name (libKorvan.so) in a folder of its own;
// tests reach it through the normal loader search (LD_LIBRARY_PATH) and look
// these functions up with dlsym. Nothing here is linked into a test.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum KorvanDoubleKind { KD_INIT = 1, KD_WRITE = 2, KD_CLOSE = 3 };

struct KorvanDoubleCall {
    int kind;              // KorvanDoubleKind
    int32_t argument;      // the port (InitComm) or the handle (WriteCommand, CloseComm)
    uint8_t seq;           // WriteCommand only
    const char *command;   // WriteCommand only: the bytes before the terminating zero
    size_t command_length; // valid until the next reset
    int data_zeroed;       // all 512 bytes of the data buffer were 0 on arrival
    int status_zeroed;     // all 512 bytes of the status buffer were 0 on arrival
    int buffers_distinct;  // the two buffers did not overlap
};

// "korvan-test-double"; tells the test it found the double, not the real library.
typedef const char *(*korvan_double_name_fn)(void);
// Forgets every call and every scripted answer; InitComm answers 1, CloseComm 0.
typedef void (*korvan_double_reset_fn)(void);
typedef void (*korvan_double_set_init_result_fn)(int32_t result);
typedef void (*korvan_double_set_close_result_fn)(int16_t result);
// Queues the answer to the next WriteCommand: its result, and the bytes it
// writes from the start of the data and of the status buffer (each at most 512
// bytes, written as given: add the terminating zero yourself if you want one).
// Without a queued answer WriteCommand returns 0 and writes nothing.
typedef void (*korvan_double_push_answer_fn)(int16_t result, const char *data, size_t data_length,
                                             const char *status, size_t status_length);
typedef size_t (*korvan_double_call_count_fn)(void);
// Copies call number `index` (from 0) into *out; 0 when there is no such call.
typedef int (*korvan_double_call_fn)(size_t index, KorvanDoubleCall *out);
}
