// What the host needs to reach the component without its internal headers:
// loading a library, and activating a registered class through the registry
// store as the system's COM runtime does (platform/activation on Linux, ole32 on
// Windows). Nothing here names a component type, so that component.cpp,
// which sees the component through its public headers only, can use it.
#pragma once

#include <cstdint>
#include <string>

namespace host::sys {

using Module = void*;

Module OpenLibrary(const std::string& path);
void* LibrarySymbol(Module module, const char* name);
void CloseLibrary(Module module);
// Why the last OpenLibrary failed, in the system's words.
std::string LastLibraryError();

std::string ExecutablePath();
std::string DirectoryOf(const std::string& path);

// Creates an object of the class registered under `progId` and gives its
// IUnknown in *unknown, the main thread entering its apartment first (once,
// for the life of the host, as the objects made here may live that long).
// Gives the result of the step that failed, or S_OK; `named` tells whether
// the name was found (else the result is that of finding it).
std::int32_t CreateRegistered(const char16_t* progId, void** unknown, bool& named);

// A worker thread's own single-threaded apartment, for as long as this
// lives: the objects the thread creates are made and used in it, and
// released before it ends.
class ThreadApartment {
 public:
  ThreadApartment();
  ~ThreadApartment();
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

 private:
  bool m_entered;
};

}  // namespace host::sys
