// What the automation fuzz targets share: the input reader and the
// arguments a host can pass (every VARIANT type, by value and by reference),
// read from the fuzz input, with what they held before a call and their
// release afterwards. Only the runtime's public functions (automation/com.h)
// are used.
//
// An argument in the input:
//   type byte  bits 0-4 the type (kTypes, modulo its size), bit 5 by
//              reference, bit 6 a VT_BYREF|VT_VARIANT's variant holds a
//              reference itself (VT_VARIANT is passed by reference only)
//   value      numbers: a byte below 0xC0 and the raw little-endian bytes, or
//              a byte from 0xC0 on that picks a value where conversions turn
//              (the limits of each integer width and one past them, halves,
//              the float limits, infinities, NaN); VT_BOOL: 0 false, 1 true,
//              else two raw bytes; VT_ERROR: 0 the missing argument
//              (DISP_E_PARAMNOTFOUND), else four raw bytes; VT_BSTR: a length
//              byte (0xFF the null BSTR, else up to 127 code units), each code
//              unit a byte below 0x80, or that byte's low 7 bits and the next
//              byte; VT_DISPATCH, VT_UNKNOWN: the object the target was given
//              (nothing in the input); the unknown tags: nothing
// Past the end of the input every read is zero.
#pragma once

#include "automation/com.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fuzz {

// Stops the run with `what` on stderr when `ok` is false (libFuzzer keeps the
// input that did it).
void require(bool ok, const char *what);

// Reads from the front; past the end, every read is zero. (The layouts are
// our own; the replay tests run them with any compiler, so they do not use
// clang's FuzzedDataProvider.)
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t bytes(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(byte()) << (8 * i);
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// The types an argument can have, by the input's type index: the documented
// ones, the other VARIANT types, and a few tags this runtime does not know.
VARTYPE typeAt(uint8_t index);

// The text of a BSTR (a null BSTR is the empty text).
std::u16string textOf(BSTR b);

// The bytes of a value of type `vt` that the type uses (0 for none).
size_t valueWidth(VARTYPE vt);

// The target of a typed reference to a number: exactly as wide as its type
// (at least one byte), on the heap of its own, so that the sanitizer sees a
// write past it.
struct Number {
    std::unique_ptr<uint8_t[]> bytes;
    size_t width = 0;
};

// One argument: the variant as it stands in rgvarg and what a reference in it
// points to. On the heap, so that the pointers stay valid.
struct Arg {
    VARIANT v;
    Number number; // the targets of a typed reference: a number, a text, an object
    BSTR text = nullptr;
    IDispatch *object = nullptr;
    VARIANT inner; // the target of VT_BYREF|VT_VARIANT, and what it refers to
    Number innerNumber;
    BSTR innerText = nullptr;
    IDispatch *innerObject = nullptr;

    Arg();
    Arg(const Arg &) = delete;
    Arg &operator=(const Arg &) = delete;
    // The variant that holds the value: the referred one for VT_BYREF|VT_VARIANT.
    const VARIANT &value() const;
};

// Reads one argument; VT_DISPATCH and VT_UNKNOWN get `object` (AddRef'd; may
// be null).
std::unique_ptr<Arg> readArg(Input &in, IDispatch *object);

// Frees what an argument owns: by value, the variant's text or object; by
// reference, whatever the targets hold now (the callee may have replaced it).
void release(Arg &a);

// What an argument and its targets held before a call.
class Snapshot {
public:
    explicit Snapshot(const Arg &a);
    // The variant itself (as it stands in rgvarg) and a text it holds by value.
    bool sameVariant(const Arg &a) const;
    // The targets hold exactly what they held: the same numbers, the same BSTRs
    // with the same texts, the same objects.
    bool sameTargets(const Arg &a) const;
    // A value written through a reference is one a host can read and free:
    // texts are read in full (the sanitizer sees a freed or foreign one), a
    // variable of VT_BYREF|VT_VARIANT holds a plain value. Stops otherwise.
    void checkWritten(const Arg &a) const;

private:
    VARIANT v_, inner_;
    uint64_t number_ = 0, innerNumber_ = 0; // the first bytes of the numbers
    BSTR text_, innerText_;
    IDispatch *object_, *innerObject_;
    std::u16string text16_, innerText16_, valueText16_, innerValueText16_;
};

} // namespace fuzz
