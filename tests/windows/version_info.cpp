// Reads back the version resource and the manifest of Windows binaries, the
// way Explorer's properties and the loader see them:
//   version_info.exe <version> <file>...
// For each file: its VERSIONINFO (GetFileVersionInfoW, VerQueryValueW) must
// name the product, describe the file, carry <version> in its strings and
// its fixed part and name the file itself; a program (.exe) must carry an
// application manifest that makes it long-path aware, names Windows 10 among
// its supported systems and asks for UTF-8 as its ANSI code page. Prints one
// line per file; exits 1 on the first file that fails.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int Fail(const std::wstring& file, const std::wstring& what) {
  std::fwprintf(stderr, L"version_info: %ls: %ls\n", file.c_str(), what.c_str());
  return 1;
}

std::wstring Query(const std::wstring& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool EndsWithExe(const std::wstring& name) {
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
}

// The RT_MANIFEST resource 1 of a program, as text.
std::string Manifest(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const DWORD size = SizeofResource(module, found);
    if (HGLOBAL loaded = LoadResource(module, found))
      if (const void* data = LockResource(loaded)) text.assign(static_cast<const char*>(data), size);
  }
  FreeLibrary(module);
  return text;
}

int Check(const std::wstring& version, const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return Fail(file, L"no version resource (error " + std::to_wstring(GetLastError()) + L")");
  std::wstring block((size + 1) / 2 + 1, L'\0');
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return Fail(file, L"GetFileVersionInfoW failed");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) || !fixed ||
      fixed->dwSignature != 0xFEEF04BD)
    return Fail(file, L"no fixed version information");
  wchar_t fixedText[64];
  std::swprintf(fixedText, 64, L"%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS));
  if (version != fixedText || LOWORD(fixed->dwFileVersionLS) != 0)
    return Fail(file, L"fixed file version " + std::wstring(fixedText) + L", not " + version);
  if (fixed->dwProductVersionMS != fixed->dwFileVersionMS || fixed->dwProductVersionLS != fixed->dwFileVersionLS)
    return Fail(file, L"the product version differs from the file version");

  const std::wstring name = BaseName(file);
  const std::wstring description = Query(block, L"FileDescription");
  struct {
    const wchar_t* field;
    std::wstring expected;
  } const fields[] = {
      {L"ProductName", L"Travenor"},
      {L"FileVersion", version},
      {L"ProductVersion", version},
      {L"OriginalFilename", name},
  };
  for (const auto& f : fields) {
    const std::wstring got = Query(block, f.field);
    if (_wcsicmp(got.c_str(), f.expected.c_str()) != 0)
      return Fail(file, std::wstring(f.field) + L" is '" + got + L"', not '" + f.expected + L"'");
  }
  if (description.rfind(L"Travenor ", 0) != 0) return Fail(file, L"FileDescription is '" + description + L"'");

  if (EndsWithExe(name)) {
    const std::string manifest = Manifest(file);
    if (manifest.empty()) return Fail(file, L"no application manifest");
    for (const char* needle :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"})
      if (manifest.find(needle) == std::string::npos) {
        std::wstring wide(needle, needle + std::char_traits<char>::length(needle));
        return Fail(file, L"the manifest lacks " + wide);
      }
  }
  std::wprintf(L"%ls: %ls %ls%ls\n", name.c_str(), description.c_str(), version.c_str(),
               EndsWithExe(name) ? L", manifest" : L"");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: version_info <version> <file>...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i)
    if (Check(argv[1], argv[i]) != 0) return 1;
  return 0;
}
