// The registry: a tree of keys holding named text values, under the roots
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as on Windows.
//
// A key path is relative to its root or to an open key, with components
// separated by backslashes ("SOFTWARE\Tessaly"); empty components are
// skipped, so a trailing backslash changes nothing. Key and value names
// compare without regard to ASCII case. The empty value name stands for the
// key's default value. Every operation answers a Windows system error number
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...).
//
// On this platform the registry is one text file in the registry export
// format (see docs/design/platform.md): the file named by TSY_REGISTRY, or else
// <P>/etc/tessaly/registry.reg of the installed tree (/etc/tessaly/registry.reg
// for a tree under /usr). A missing file is an empty registry. Each change
// rewrites the file atomically under an exclusive lock, so changes of
// several processes do not get lost. A file that cannot be parsed is never
// overwritten: reads then find nothing and changes fail with ERROR_BADDB.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// Further Windows system error numbers the registry answers.
// (The system's own headers, where included, define them already.)
#ifndef ERROR_INVALID_HANDLE
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_BADDB = 1009;  // the registry file cannot be parsed
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
#endif

// Runs `update` as one change of the registry: the store stays locked
// against every other process and thread from the first read to the last
// write, the keys opened and the values read and changed inside `update` on
// this thread see and change that one state, and nothing is stored unless
// `update` answers ERROR_SUCCESS (its answer is given back; a failure to lock
// or store the registry is answered too). An update inside another is part
// of the outer one. On Windows the system's registry takes each change at
// once: the lock holds off only the other updates of the session, and an
// update that fails puts back what it changed (win32/registry.cpp).
DWORD UpdateRegistry(const std::function<DWORD()>& update);

enum class RegistryRoot {
  LocalMachine,  // HKEY_LOCAL_MACHINE
  ClassesRoot,   // HKEY_CLASSES_ROOT
  // HKEY_CURRENT_USER\Software\Classes: the classes of one user, which a
  // user without administrator rights can write and which the user's
  // HKEY_CLASSES_ROOT shows before the machine's. Windows only (elsewhere
  // ERROR_NOT_SUPPORTED).
  CurrentUserClasses,
};

enum class RegistryAccess {
  Read,       // KEY_READ: changes through the key fail with ERROR_ACCESS_DENIED
  ReadWrite,  // KEY_READ | KEY_WRITE
  // As Read, in the 64-bit or the 32-bit view of a 64-bit system's registry
  // (KEY_WOW64_64KEY, KEY_WOW64_32KEY), whichever the program's own is; on
  // other platforms the same as Read.
  Read64View,
  Read32View,
};

// An open key. Closed when it goes; a closed key answers
// ERROR_INVALID_HANDLE to every operation.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens an existing key (ERROR_FILE_NOT_FOUND when it does not exist). An
  // empty path opens the root itself. On failure *key is left closed.
  static DWORD Open(RegistryRoot root, std::wstring_view path, RegistryAccess access, RegistryKey* key);
  // Opens a key for reading and writing, creating it and its missing
  // parents.
  static DWORD Create(RegistryRoot root, std::wstring_view path, RegistryKey* key);

  // The same, relative to this key.
  DWORD OpenSubKey(std::wstring_view path, RegistryAccess access, RegistryKey* key) const;
  DWORD CreateSubKey(std::wstring_view path, RegistryKey* key) const;

  bool IsOpen() const;
  void Close();

  // As RegQueryValueEx for a text value: *size holds the size of `data` in
  // bytes and receives the size of the value with its terminating zero. When
  // `data` is null only the size is given; when it is too small the answer
  // is ERROR_MORE_DATA. A value that is not text answers
  // ERROR_UNSUPPORTED_TYPE.
  DWORD QueryValue(std::wstring_view name, wchar_t* data, DWORD* size) const;

  // Reads a text value into *text: queried into a zeroed buffer of 2048
  // bytes, and on ERROR_MORE_DATA once more into a buffer of twice the
  // reported size (a reported size of 0 fails with ERROR_INVALID_PARAMETER).
  // The text ends at its first zero character. *text is left alone on
  // failure.
  DWORD ReadText(std::wstring_view name, std::wstring* text) const;

  // Sets a text value. Texts and names holding a zero character, carriage
  // return or line feed are refused with ERROR_INVALID_PARAMETER.
  DWORD SetText(std::wstring_view name, std::wstring_view text) const;
  DWORD DeleteValue(std::wstring_view name) const;
  // Deletes the subkey `path` with its values. A key that has subkeys of its
  // own is refused with ERROR_ACCESS_DENIED.
  DWORD DeleteKey(std::wstring_view path) const;
  // Whether this key has subkeys (*any).
  DWORD AnySubKeys(bool* any) const;
  // Deletes the subkey `path` with all its subkeys and values. An empty path
  // deletes everything below this key and its values, keeping the key.
  DWORD DeleteTree(std::wstring_view path) const;

  struct State;

 private:
  explicit RegistryKey(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

#ifndef _WIN32
// For tests of this platform's store: the keys below HKEY_LOCAL_MACHINE
// (HKEY_CLASSES_ROOT is SOFTWARE\Classes there) that DeleteKey and
// DeleteTree refuse with ERROR_ACCESS_DENIED, as the system refuses a key
// whose rights do not let the caller delete it. Empty: none.
namespace registry_testing {
void SetUndeletableKeys(std::vector<std::wstring> paths);
}  // namespace registry_testing
#endif

}  // namespace platform
