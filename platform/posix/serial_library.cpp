// The serial library on POSIX: dlopen("libKorvan.so") and dlsym. The plain
// file name makes the dynamic loader search as usual (LD_LIBRARY_PATH first,
// then the caller's RUNPATH, the cache and the default folders).
#include "platform/serial_library.h"
#include "serial_library_os.h"

#include <dlfcn.h>

namespace platform {

const char *serialLibraryName() {
    return "libKorvan.so";
}

namespace serial_library_os {

void *load() {
    return dlopen(serialLibraryName(), RTLD_NOW | RTLD_LOCAL);
}

void *find(void *library, const char *name) {
    dlerror();
    return dlsym(library, name);
}

void release(void *library) {
    dlclose(library);
}

const char *whereLooked() {
    return "";
}

} // namespace serial_library_os
} // namespace platform
