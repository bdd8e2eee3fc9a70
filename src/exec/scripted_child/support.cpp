// The scripted child's commands and what the exec tests need to watch a
// child (see scripted_child_testing.h), with their POSIX system calls; the
// Windows ones are in support_win32.cpp. Built into the helper program
// (main.cpp) and into the exec test program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/execute.h"
#include "exec/scripted_child_testing.h"
#include "platform/text.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace exectest {

namespace fs = std::filesystem;

namespace {

// Works through the process's own arguments from left to right as a small script, and gives the
// tests the means to watch such a process. RunScriptedChild cuts an argument into command and
// value and calls the sys functions for what the system must do; their POSIX forms stand in the
// lower half. Processes announce themselves through pid files, which a waiting process polls for,
// so a pid file must appear complete.
fs::path PathOf(const std::string& utf8) { return fs::path(platform::Utf8ToWide(utf8).value_or(std::wstring())); }

void WriteText(int stream, const std::string& text) { sys::WriteAll(stream, text.data(), text.size()); }

void WritePidFile(const std::string& path) {
  const fs::path target = PathOf(path);
  // The id goes to PATH.tmp first and is renamed once the inner block has closed the stream. A
  // process that polls for the name alone, as the host command does, then finds the id already in
  // it.
  fs::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary);
    out << sys::OwnProcessId();
  }
  std::error_code ignored;
  fs::rename(temporary, target, ignored);
}

#ifndef _WIN32
std::string ReportIsolation() {
  std::ostringstream text;
  text << "fds=";
  DIR* dir = ::opendir("/proc/self/fd");
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    // Reading the folder opens a descriptor of its own, which is left out because the child was
    // not started with it.
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (std::size_t i = 0; i < fds.size(); ++i) text << (i ? "," : "") << fds[i];
  struct stat st;
  text << " stdin=" << (::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode) ? "fifo" : "other");
  text << " group=" << (::getpgrp() == ::getpid() ? "own" : "other") << "\n";
  return text.str();
}
#endif

}  // namespace

int RunScriptedChild() {
  const std::vector<std::string> words = sys::OwnArguments();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first '=' divides the word, so echo=a=b prints a=b. Without one, substr(0, npos)
    // takes the whole word as the command and the value is empty.
    const std::size_t eq = word.find('=');
    const std::string command = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (command == "write" || command == "fill") {
      const std::size_t total = std::stoul(value);
      std::string block(65536, ' ');
      for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(block.size(), total - done);
        // The index counts from the start of the output, so the text runs on across blocks: 65536
        // % 7 is 2, and the second block of a fill begins with the first 'l' of filler.
        for (std::size_t k = 0; k < n; ++k)
          block[k] = command == "write" ? PatternByte(done + k) : "filler\n"[(done + k) % 7];
        sys::WriteAll(1, block.data(), n);
        done += n;
      }
    } else if (command == "echo") {
      WriteText(1, value + "\n");
    } else if (command == "err") {
      WriteText(2, value + "\n");
    } else if (command == "args") {
      for (std::size_t k = i + 1; k < words.size(); ++k) WriteText(1, "[" + words[k] + "]\n");
      return 0;
#ifndef _WIN32
    } else if (command == "report") {
      WriteText(1, ReportIsolation());
#endif
    } else if (command == "pidfile") {
      WritePidFile(value);
    } else if (command == "spawn") {
      sys::SpawnHangingChild(value);
    } else if (command == "host") {
      // The runner is not deleted, so its destructor does not run before CrashNow. Its child
      // hangs, so the wait below is reached only if Execute returns while that child still runs.
      auto* runner = new CExecute(SelfPath().wstring().c_str(), true, false, INFINITE, nullptr);
      runner->Execute(platform::Utf8ToWide(" pidfile=" + value + " hang")->c_str());
      while (!fs::exists(PathOf(value))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sys::CrashNow();
    } else if (command == "env") {
      std::string got;
      WriteText(1, sys::GetVariable(value, &got) ? value + "=" + got + "\n" : value + " unset\n");
    } else if (command == "read") {
      sys::ReadInputToEnd();
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    } else if (command == "hang") {
      sys::Hang();
    } else if (command == "exit") {
      return value.empty() ? 0 : std::stoi(value);
    } else {
      return 99;
    }
  }
  return 0;
}

fs::path ScriptedChildPath() {
#ifdef _WIN32
  return SelfPath().parent_path() / "exec_scripted_child.exe";
#else
  return SelfPath().parent_path() / "exec_scripted_child";
#endif
}

// The letters step by 7, which shares no factor with 26, so they repeat after 26 bytes; i / 4096
// moves the sequence on by one letter per 4096 bytes. Byte 4096 gives (28672 + 1) % 26 = 21, a
// 'v', where the plain step would give 'u'.
char PatternByte(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

fs::path MakeTempFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed() ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (;;) {
    const fs::path folder = fs::temp_directory_path() / ("travenor-exec-" + std::to_string(random() % 1000000000));
    if (fs::create_directory(folder)) return folder;
  }
}

#ifndef _WIN32

fs::path SelfPath() { return fs::read_symlink("/proc/self/exe"); }

bool IsRunning(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The state letter follows the program's name, which stands in parentheses and may itself hold
  // ')' or spaces. So the last ')' is taken: in "7 (a) b) S" the letter two places after it is
  // 'S'.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

namespace {
std::size_t CountEntries(const char* folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}
}  // namespace

// The count includes the descriptor that the directory iterator holds while it reads, so it serves
// for comparing two counts.
std::size_t OpenHandleCount() { return CountEntries("/proc/self/fd"); }
std::size_t ThreadCount() { return CountEntries("/proc/self/task"); }

void SetVariable(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

void LinkScriptedChild(const fs::path& link) { fs::create_symlink(ScriptedChildPath(), link); }

std::vector<std::pair<std::wstring, std::wstring>> LinkedChildEnvironment() { return {}; }

namespace sys {

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < all.size()) {
    // A NUL byte ends an argument. An empty argument gives end equal to begin and is kept as an
    // empty word, so the positions match the command line.
    const std::size_t end = all.find('\0', begin);
    words.push_back(all.substr(begin, end - begin));
    begin = end == std::string::npos ? all.size() : end + 1;
  }
  return words;
}

void WriteAll(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(stream, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(90);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

DWORD OwnProcessId() { return static_cast<DWORD>(::getpid()); }

void SpawnHangingChild(const std::string& pidPath) {
  if (::fork() == 0) {
    WritePidFile(pidPath);
    // Hang does not return, so the forked copy does not go on to the script's remaining commands.
    // The parent returns without waiting for the pid file.
    Hang();
  }
}

void ReadInputToEnd() {
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

bool GetVariable(const std::string& name, std::string* value) {
  const char* got = std::getenv(name.c_str());
  if (got) *value = got;
  return got != nullptr;
}

void Hang() {
  for (;;) ::pause();
}

void CrashNow() {
  ::kill(::getpid(), SIGKILL);
  Hang();
}

}  // namespace sys

#endif

}  // namespace exectest
