// gpu-probe FUNCTION: loads the helper library libravozarozozu.so
// (ravozarozozu.dll on Windows) from its own folder, calls its card test
// FUNCTION (testAtiGPU or testNvGPU) with a name buffer and writes two lines
// to standard output: the answer, then the name the helper wrote. Exit
// status 0 when the test ran, 2 for a wrong call, 3 when the library or the
// function is missing.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/module.h"

namespace {
using CardTestFn = int (*)(char*);
constexpr std::size_t kNameBufferSize = 256;
#ifdef _WIN32
constexpr const char* kHelperLibrary = "\\ravozarozozu.dll";
#else
constexpr const char* kHelperLibrary = "/libravozarozozu.so";
#endif
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "testAtiGPU") != 0 && std::strcmp(argv[1], "testNvGPU") != 0)) {
    std::fprintf(stderr, "usage: gpu-probe testAtiGPU|testNvGPU\n");
    return 2;
  }
  const std::string library = platform::DirectoryOf(platform::ExecutablePath()) + kHelperLibrary;
  platform::ModuleHandle module = platform::LoadModule(library);
  if (!module) return 3;
  auto test = reinterpret_cast<CardTestFn>(platform::GetModuleSymbol(module, argv[1]));
  if (!test) return 3;
  char name[kNameBufferSize + 1] = {};
  const int answer = test(name);
  name[kNameBufferSize] = '\0';
  for (char* p = name; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
#ifdef _WIN32
  // Lines end with "\n" alone, as the reader of the answer expects.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::printf("%d\n%s\n", answer, name);
  return std::fflush(stdout) == 0 ? 0 : 3;
}
