// A stand-in for Korvan.dll that tells which copy was loaded: InitComm answers
// KL_MARK + the port number, WriteCommand writes KL_MARK into the data part
// (and is missing when built with KL_PARTIAL).
#include <cstdint>
#include <cstdio>

extern "C" {

__declspec(dllexport) int32_t __stdcall InitComm(uint8_t port) {
    return KL_MARK + port;
}

#ifndef KL_PARTIAL // the partial look-alike lacks WriteCommand
__declspec(dllexport) int16_t
    __stdcall WriteCommand(int32_t, uint8_t, char *, char *data, char *status) {
    std::snprintf(data, 512, "%d", KL_MARK);
    status[0] = '\0';
    return 0;
}
#endif

__declspec(dllexport) int16_t __stdcall CloseComm(int32_t handle) {
    return static_cast<int16_t>(handle - KL_MARK);
}

} // extern "C"
