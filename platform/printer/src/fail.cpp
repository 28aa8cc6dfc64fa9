/*
 * Turns a printer code and its message into a thrown Failure.
 */
#include "platform/printer.h"

namespace platform::printer {

void fail(PrinterCode code, std::string text) {
    throw Failure(static_cast<uint32_t>(code), std::move(text));
}

} // namespace platform::printer
