// What the benchmarks share: starting the FFmpeg programs quietly, the least
// a probe can cost on the bare libraries, Open by a UTF-8 path, and timing
// two sides of a comparison in alternation.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"

extern "C" {
#include <libavformat/avformat.h>
}

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Starts a program with its standard input and output on /dev/null, and its
// standard error too unless `keepStderr`; the child's id, or -1.
inline pid_t StartQuiet(const std::vector<std::string>& args, bool keepStderr = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keepStderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs a program as StartQuiet starts it; true for exit 0.
inline bool Spawn(const std::vector<std::string>& args, bool keepStderr = false) {
  const pid_t pid = StartQuiet(args, keepStderr);
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The least a probe needs: open, read the stream information, close.
inline bool MinimalProbe(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return false;
  const bool ok = avformat_find_stream_info(context, nullptr) >= 0;
  avformat_close_input(&context);
  return ok;
}

inline platform::Bstr Name(const std::string& path) { return platform::Bstr(platform::Utf8ToUtf16(path).value()); }

// The converter's Open of a UTF-8 path; true for S_OK.
inline bool OpenWith(CVideoConverter& c, const std::string& path) {
  const platform::Bstr name = Name(path);
  return c.Open(name.get()) == S_OK;
}

// One turn of a comparison: each side run once, `ours` first or second,
// with the seconds each took; ok when both succeeded.
struct Turn {
  double ours = 0, theirs = 0;
  bool ok = true;
};

template <typename Ours, typename Theirs>
Turn RunTurn(bool oursFirst, Ours&& ours, Theirs&& theirs) {
  Turn turn;
  for (int side = 0; side < 2; ++side) {
    const bool runOurs = (side == 0) == oursFirst;
    const Clock::time_point start = Clock::now();
    const bool ok = runOurs ? ours() : theirs();
    (runOurs ? turn.ours : turn.theirs) = Seconds(Clock::now() - start);
    turn.ok = turn.ok && ok;
  }
  return turn;
}

}  // namespace bench
