// A stand-in for Korvan.dll that tells which copy was loaded: InitComm answers
// KL_MARK + the port number, InitCommWithSettings KL_MARK + 100 for a block
// that names a device (else -23, bad settings), WriteCommand writes KL_MARK
// into the data part. Built with KL_PARTIAL it is a library of an older
// release without InitCommWithSettings that also lacks WriteCommand.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {

__declspec(dllexport) int32_t __stdcall InitComm(uint8_t port) {
    return KL_MARK + port;
}

#ifndef KL_PARTIAL // the partial look-alike lacks these
__declspec(dllexport) int32_t __stdcall InitCommWithSettings(const char *settings) {
    return settings != nullptr && std::strncmp(settings, "KORVAN_PORT=", 12) == 0 &&
                   settings[12] != '\0'
               ? KL_MARK + 100
               : -23;
}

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
