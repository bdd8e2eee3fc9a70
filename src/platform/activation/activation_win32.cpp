// Activation on Windows: ole32's own, which reads the real registry and
// keeps the loaded servers itself.
#include <string>

#include "platform/activation/activation.h"

extern "C" {
__declspec(dllimport) HRESULT __stdcall CLSIDFromProgID(const wchar_t* progId, CLSID* clsid);
__declspec(dllimport) HRESULT __stdcall CLSIDFromString(const wchar_t* text, CLSID* clsid);
__declspec(dllimport) HRESULT
    __stdcall CoGetClassObject(REFCLSID clsid, DWORD context, void* server, REFIID riid, void** ppv);
__declspec(dllimport) HRESULT
    __stdcall CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
__declspec(dllimport) void __stdcall CoFreeUnusedLibraries();
}

namespace com {

namespace {
// CLSCTX_INPROC_SERVER: only in-process servers, as on the other platforms.
constexpr DWORD kInprocServer = 0x1;
}  // namespace

HRESULT ClassIdFromName(std::wstring_view name, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = GUID_NULL;
  if (name.empty()) return CO_E_CLASSSTRING;
  try {
    const std::wstring text(name);
    const HRESULT hr =
        name.front() == L'{' ? CLSIDFromString(text.c_str(), clsid) : CLSIDFromProgID(text.c_str(), clsid);
    if (FAILED(hr)) *clsid = GUID_NULL;
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CoGetClassObject(clsid, kInprocServer, nullptr, riid, ppv);
}

HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CoCreateInstance(clsid, outer, kInprocServer, riid, ppv);
}

void FreeUnusedModules() { CoFreeUnusedLibraries(); }

}  // namespace com
