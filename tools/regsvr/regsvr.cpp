// regsvr: registers or unregisters an in-process component library, as
// regsvr32 does on Windows.
//
//   regsvr [-s] <library>      calls the library's DllRegisterServer
//   regsvr -u [-s] <library>   calls the library's DllUnregisterServer
//   regsvr --version           prints the project's version
//
// The class records go into the registry directory ($AUTOMATION_REGISTRY,
// else $XDG_DATA_HOME/automation, else ~/.local/share/automation). -s prints
// nothing on success. Exit status: 0 done, 1 the library refused or could not
// be loaded, 2 wrong usage.
#include "automation/com.h"
#include "kl_version.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RegisterFn = HRESULT (*)();

void usage() {
    std::fprintf(stderr, "usage: regsvr [-u] [-s] <library> | regsvr --version\n"
                         "  registers the component library (-u: unregisters it)\n");
}

} // namespace

int main(int argc, char **argv) {
    bool unregister = false, silent = false;
    const char *library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "/s") == 0) {
            silent = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("regsvr %s\n", KL_VERSION);
            return 0;
        } else if (argv[i][0] == '-' || library != nullptr) {
            usage();
            return 2;
        } else {
            library = argv[i];
        }
    }
    if (library == nullptr) {
        usage();
        return 2;
    }

    // A path names that file (relative to the current directory); a bare name
    // goes through the loader's search, as regsvr32 does.
    std::string path = library;
    char resolved[PATH_MAX];
    if (std::strchr(library, '/') != nullptr || access(library, F_OK) == 0) {
        if (realpath(library, resolved) == nullptr) {
            std::fprintf(stderr, "regsvr: %s: the file does not exist or cannot be read\n",
                         library);
            return 1;
        }
        path = resolved;
    }

    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        std::fprintf(stderr, "regsvr: %s could not be loaded: %s\n", library,
                     why != nullptr ? why : "unknown reason");
        return 1;
    }
    const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<RegisterFn>(dlsym(handle, entry));
    if (fn == nullptr) {
        std::fprintf(stderr,
                     "regsvr: %s was loaded, but the entry point %s was not found: it is not "
                     "a component library that can be %s\n",
                     library, entry, unregister ? "unregistered" : "registered");
        return 1;
    }
    HRESULT hr = fn();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed with code 0x%08X\n", entry, library,
                     unsigned(hr));
        if (hr == SELFREG_E_CLASS)
            std::fprintf(stderr,
                         "regsvr: the class record could not be %s; the registry directory is "
                         "$AUTOMATION_REGISTRY, else $XDG_DATA_HOME/automation, else "
                         "~/.local/share/automation\n",
                         unregister ? "removed" : "written");
        return 1;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", entry, library);
    // The library stays loaded until the process ends (component libraries
    // need not be unloadable).
    return 0;
}
