// Stands where the FFmpeg program stands (TSY_FFMPEG) or is run by the
// process tests, and says whether it has a console window: it prints
// "console-window=none" or "console-window=present" on its standard output
// and one line on its standard error, whatever its arguments, and exits
// with 0.
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>

#include <cstdio>

int wmain() {
  // Lines end in "\n" alone, as on the other side of the tests.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::printf("console-window=%s\n", ::GetConsoleWindow() ? "present" : "none");
  std::fputs("console-probe: standard error\n", stderr);
  return 0;
}
