// A library named as one of FFmpeg's (avcodec-59.dll) that exports nothing,
// put beside a host: a component that took its FFmpeg from the host's
// folder would load it and fail to bind.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
