// Running programs from the end-to-end tests: the FFmpeg tools, the
// installed host, cmake. No shell is involved.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testprog {

struct Result {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not start
  std::string out, err;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `argv` with standard input on /dev/null and `env` added to the
// environment; standard output and error are collected through temporary
// files. `started` (optional) receives the pid right after the start; another
// thread may read it. `workDir` (optional) is the program's working folder.
inline Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  std::atomic<pid_t>* started = nullptr, const std::string& workDir = {}) {
  namespace fs = std::filesystem;
  std::string outName = (fs::temp_directory_path() / "travenor-run-XXXXXX").string();
  std::string errName = outName;
  const int outFd = mkstemp(outName.data());
  const int errFd = mkstemp(errName.data());
  Result r;
  if (outFd >= 0 && errFd >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.push_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
      if (started) started->store(pid);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  r.out = ReadFile(outName);
  r.err = ReadFile(errName);
  std::error_code ignored;
  fs::remove(outName, ignored);
  fs::remove(errName, ignored);
  return r;
}

// The standard output of a program that exits with 0.
inline std::optional<std::string> Output(const std::vector<std::string>& argv) {
  Result r = Run(argv);
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

inline std::string FFmpegProgram() { return TRAVENOR_CONFIGURED_FFMPEG; }

inline std::string FFprobeProgram() {
  const std::filesystem::path beside = std::filesystem::path(FFmpegProgram()).parent_path() / "ffprobe";
  return std::filesystem::exists(beside) ? beside.string() : std::string("ffprobe");
}

}  // namespace testprog
