// What loading the serial library takes from the operating system; one file
// per OS (posix/serial_library.cpp, win32/serial_library.cpp), used by
// src/serial_library.cpp.
#pragma once

namespace platform::serial_library_os {

// Loads the library where this platform looks for it; nullptr when it
// cannot be loaded. Each success takes a reference.
void *load();
// The address of the function `name` in a loaded library; nullptr when the
// library lacks it.
void *find(void *library, const char *name);
// Gives back a reference that load() took.
void release(void *library);
// Where the library was looked for, for the failure's description ("" or
// " from the component's folder").
const char *whereLooked();

} // namespace platform::serial_library_os
