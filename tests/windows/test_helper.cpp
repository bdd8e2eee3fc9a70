// Small tasks for the Windows tests, one per first argument:
//   sleep MS               waits MS milliseconds, then exits with 0;
//   volatile-key KEY TEXT  makes HKEY_CLASSES_ROOT\KEY a volatile key with
//                          TEXT as its default value (no lasting key can be
//                          made below it, so a registration that needs one
//                          fails there);
// Exits with 2 when the task cannot be done.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int VolatileKey(const wchar_t* path, const wchar_t* text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS ||
      disposition != REG_CREATED_NEW_KEY) {
    std::fputs("test_helper: cannot make the volatile key (does it exist already?)\n", stderr);
    return 2;
  }
  const LONG set = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                    static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return set == ERROR_SUCCESS ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring task = argc > 1 ? argv[1] : L"";
  if (task == L"sleep" && argc == 3) {
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (task == L"volatile-key" && argc == 4) return VolatileKey(argv[2], argv[3]);
  std::fputs("usage: test_helper sleep MS | volatile-key KEY TEXT\n", stderr);
  return 2;
}
