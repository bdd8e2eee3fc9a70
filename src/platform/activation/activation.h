// Activation of registered in-process classes through the registry store,
// as CLSIDFromProgID, CoGetClassObject and CoCreateInstance do for
// in-process servers.
//
// A class is found under HKEY_CLASSES_ROOT: a ProgID's "CLSID" subkey (or,
// for a version-independent ProgID without one, the "CLSID" of the ProgID
// its "CurVer" names), then CLSID\{clsid}\InprocServer32, whose default
// value is the module's full path. The module is loaded, asked through its
// DllGetClassObject, and stays loaded until FreeUnusedModules finds that
// its DllCanUnloadNow answers S_OK. A module path that is not a full path is
// not loaded.
//
// On Windows these are ole32's CLSIDFromProgID (CLSIDFromString for a CLSID
// text), CoGetClassObject, CoCreateInstance and CoFreeUnusedLibraries, for
// in-process servers only; the calling thread must be in an apartment
// (platform/apartment.h).
#pragma once

#include <string_view>

#include "platform/oleauto.h"

namespace com {

inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// The CLSID of a ProgID ("Travenor.VideoConverter") or of a CLSID text
// ("{...}").
HRESULT ClassIdFromName(std::wstring_view name, CLSID* clsid);
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);
// Unloads the modules loaded here that answer S_OK to DllCanUnloadNow.
void FreeUnusedModules();

}  // namespace com
