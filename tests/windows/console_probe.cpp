// Stands where the FFmpeg program stands (TSY_FFMPEG) or is run by the
// process tests, and says what it has of consoles, whatever its arguments:
//   console-window=none|present   whether GetConsoleWindow gives a window;
//   console=none|attached         whether it is attached to a console at all
//                                 (a hidden one of its own counts);
// on its standard output, one line on its standard error, and exits with 0.
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>

#include <cstdio>

int wmain() {
  // Lines end in "\n" alone, as on the other side of the tests.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD process = 0;
  std::printf("console-window=%s\nconsole=%s\n", ::GetConsoleWindow() ? "present" : "none",
              ::GetConsoleProcessList(&process, 1) > 0 ? "attached" : "none");
  std::fputs("console-probe: standard error\n", stderr);
  return 0;
}
