// Writes each of its arguments as one UTF-8 line to standard output, as the
// C run time's parser gave them: the other end of the process tests. With
// "/env" first, it writes instead the value of each variable named by the
// other arguments ("<unset>" for one that is not set).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  const bool variables = argc > 1 && std::wstring(argv[1]) == L"/env";
  std::vector<wchar_t> value(32768);
  for (int i = variables ? 2 : 1; i < argc; ++i) {
    if (variables) {
      const DWORD length = ::GetEnvironmentVariableW(argv[i], value.data(), static_cast<DWORD>(value.size()));
      argv[i] =
          length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND ? value.data() : const_cast<wchar_t*>(L"<unset>");
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 7;
}
