// A component-like DLL: calls the serial library's functions through
// platform::systemSerialLibrary(), as Kasix.dll does, and tells the failure
// code when the library or the function cannot be found.
#include "platform/failure.h"
#include "platform/serial_library.h"

#include <cstdint>

extern "C" __declspec(dllexport) int32_t __stdcall probeInitComm(uint8_t port, uint32_t *failure) {
    *failure = 0;
    try {
        return platform::systemSerialLibrary().InitComm(port);
    } catch (const platform::Failure &f) {
        *failure = f.code();
        return 0;
    }
}

extern "C" __declspec(dllexport) int32_t
    __stdcall probeInitCommWithSettings(const char *settings, uint32_t *failure) {
    *failure = 0;
    try {
        return platform::systemSerialLibrary().InitCommWithSettings(settings);
    } catch (const platform::Failure &f) {
        *failure = f.code();
        return 0;
    }
}

extern "C" __declspec(dllexport) int16_t
    __stdcall probeWriteCommand(int32_t handle, uint32_t *failure) {
    *failure = 0;
    char command[] = "J";
    char data[512] = {};
    char status[512] = {};
    try {
        return platform::systemSerialLibrary().WriteCommand(handle, 0x20, command, data, status);
    } catch (const platform::Failure &f) {
        *failure = f.code();
        return 0;
    }
}
