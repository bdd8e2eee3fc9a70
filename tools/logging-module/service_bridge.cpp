// The logging module: appends the lines of the component's loggers to a log
// file, one record per line:
//
//   YYYY-MM-DD HH:MM:SS.mmm <pid>:<tid> <level> <tag> <text>
//
// Time stamps are local time. Carriage returns, line feeds and tabs in the
// tag and the text are written as \r, \n and \t. Each record is appended
// with one write, so records of several threads and processes never mix.
//
// Settings, read when the first of nested InitLogger calls opens the file:
//   TSY_LOG_LEVEL  0 (nothing) to 6 (debug); anything else means 4.
//   TSY_LOG_FILE   the log file; by default
//                  $XDG_STATE_HOME/tessaly/travenor.log, or
//                  ~/.local/state/tessaly/travenor.log (on Windows
//                  %LOCALAPPDATA%\Tessaly\travenor.log), whose folder is
//                  created when missing.
// When the file reaches 10 MiB it becomes <file>.1 (older ones move on to
// .2 and .3) and a new file is started. A file that cannot be opened leaves
// the module not started: lines are dropped and nothing fails.
//
// Every entry point may be called from any thread.
#ifdef _WIN32
// The system's own headers (GetCurrentThreadId) in place of the platform
// layer's types.
#define TRAVENOR_WINDOWS_API 1
#include <windows.h>
#endif
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/logger_module.h"

#ifdef _WIN32
#define TSY_BRIDGE_EXPORT extern "C" __declspec(dllexport)
#else
#define TSY_BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr std::int32_t kDefaultLevel = 4;
constexpr std::int32_t kMaxLevel = 6;
constexpr off_t kRotateBytes = off_t{10} * 1024 * 1024;
constexpr int kKeptFiles = 3;

#ifdef _WIN32
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY | O_NOINHERIT;
constexpr char kSeparators[] = "\\/";
int MakeFolder(const std::string& path) { return mkdir(path.c_str()); }
long ThreadId() { return static_cast<long>(GetCurrentThreadId()); }
#else
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr char kSeparators[] = "/";
int MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700); }
long ThreadId() { return static_cast<long>(gettid()); }
#endif

std::string Environment(const char* name) {
#ifdef _WIN32
  const char* value = getenv(name);
#else
  // Ignored in programs running with raised privileges.
  const char* value = secure_getenv(name);
#endif
  return value ? value : "";
}

std::int32_t LevelFromEnvironment() {
  const std::string text = Environment("TSY_LOG_LEVEL");
  if (text.size() == 1 && text[0] >= '0' && text[0] - '0' <= kMaxLevel) return text[0] - '0';
  return kDefaultLevel;
}

bool CreateFolders(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash))) return false;
  return MakeFolder(path) == 0 || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The log file's path, its folder created for the default place; empty when
// there is none.
std::string LogFilePath() {
  std::string file = Environment("TSY_LOG_FILE");
  if (!file.empty()) return file;
#ifdef _WIN32
  std::string local = Environment("LOCALAPPDATA");
  if (local.empty()) return {};
  local += "\\Tessaly";
  if (!CreateFolders(local)) return {};
  return local + "\\travenor.log";
#endif
  std::string folder = Environment("XDG_STATE_HOME");
  if (folder.empty() || folder.front() != '/') {
    folder = Environment("HOME");
    if (folder.empty() || folder.front() != '/') return {};
    folder += "/.local/state";
  }
  folder += "/tessaly";
  if (!CreateFolders(folder)) return {};
  return folder + "/travenor.log";
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends a wide text as UTF-8, with the characters that would end the
// record written as escapes.
void AppendText(std::string& out, const wchar_t* text) {
  if (!text) return;
  for (; *text; ++text) {
    switch (*text) {
      case L'\r':
        out += "\\r";
        break;
      case L'\n':
        out += "\\n";
        break;
      case L'\t':
        out += "\\t";
        break;
      default:
        AppendUtf8(out, static_cast<char32_t>(*text));
    }
  }
}

std::string FormatRecord(std::int32_t level, const wchar_t* tag, const wchar_t* text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %ld:%ld %d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                static_cast<long>(getpid()), ThreadId(), static_cast<int>(level));
  std::string record = prefix;
  AppendText(record, tag);
  record += ' ';
  AppendText(record, text);
  record += '\n';
  return record;
}

class CLogFile {
 public:
  CLogFile() = default;
  ~CLogFile() { Close(); }
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  std::int32_t Init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_users++ == 0) {
      m_level.store(LevelFromEnvironment());
      m_path = LogFilePath();
      Reopen();
    }
    return m_fd >= 0 ? 0 : -1;
  }

  std::int32_t Free() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_users > 0 && --m_users == 0) {
      m_level.store(0);
      Close();
    }
    return 0;
  }

  std::int32_t Level() const { return m_level.load(); }
  bool Started() const { return m_started.load(); }
  bool Passes(std::int32_t level) const { return Started() && level >= 1 && level <= Level(); }

  void Write(std::int32_t level, const wchar_t* tag, const wchar_t* text) {
    if (!Passes(level)) return;
    const std::string record = FormatRecord(level, tag, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0) return;
    if (write(m_fd, record.data(), record.size()) < 0) return;
    struct stat held {};
    if (fstat(m_fd, &held) == 0 && held.st_size >= kRotateBytes) Rotate(held);
  }

 private:
  // Called with m_mutex held.
  void Close() {
    m_started.store(false);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  void Reopen() {
    Close();
    if (m_path.empty()) return;
    m_fd = open(m_path.c_str(), kOpenFlags, 0600);
    m_started.store(m_fd >= 0);
  }

  void Rotate(const struct stat& held) {
    // Another process may have rotated the file already; then only follow it.
    struct stat named {};
    if (stat(m_path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      for (int i = kKeptFiles; i > 1; --i) rename(Numbered(i - 1).c_str(), Numbered(i).c_str());
      rename(m_path.c_str(), Numbered(1).c_str());
    }
    // The new file replaces the old one without the module ever looking
    // stopped, so lines of other threads are not dropped meanwhile.
    const int fd = open(m_path.c_str(), kOpenFlags, 0600);
    if (fd < 0) {
      Close();
      return;
    }
    close(m_fd);
    m_fd = fd;
  }

  std::string Numbered(int n) const {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%d", n);
    return m_path + suffix;
  }

  std::mutex m_mutex;  // guards everything below but the atomics
  int m_users = 0;
  int m_fd = -1;
  std::string m_path;
  std::atomic<std::int32_t> m_level{0};
  std::atomic<bool> m_started{false};
};

CLogFile g_log;

}  // namespace

TSY_BRIDGE_EXPORT std::int32_t GetLoggerLevel() { return g_log.Level(); }

TSY_BRIDGE_EXPORT std::uint8_t IsLoggerLevelEnabled(std::int32_t level) { return g_log.Passes(level) ? 1 : 0; }

TSY_BRIDGE_EXPORT std::uint8_t IsLoggerStarted() { return g_log.Started() ? 1 : 0; }

// Nested pairs are counted: the file opens at the first InitLogger and closes
// at the last FreeLogger. InitLogger answers 0 when the file is open, else -1.
TSY_BRIDGE_EXPORT std::int32_t InitLogger() { return g_log.Init(); }

TSY_BRIDGE_EXPORT std::int32_t FreeLogger() { return g_log.Free(); }

#ifndef TSY_BRIDGE_WITHOUT_WRITE_LINE
// The fourth argument is reserved and ignored.
TSY_BRIDGE_EXPORT void WriteLoggerLine(std::int32_t level, const wchar_t* tag, const wchar_t* text, std::int32_t) {
  g_log.Write(level, tag, text);
}
static_assert(std::is_same_v<decltype(&WriteLoggerLine), logger::WriteLoggerLineFn>);
#endif

static_assert(std::is_same_v<decltype(&GetLoggerLevel), logger::GetLoggerLevelFn>);
static_assert(std::is_same_v<decltype(&IsLoggerLevelEnabled), logger::IsLoggerLevelEnabledFn>);
static_assert(std::is_same_v<decltype(&IsLoggerStarted), logger::IsLoggerStartedFn>);
static_assert(std::is_same_v<decltype(&InitLogger), logger::InitLoggerFn>);
static_assert(std::is_same_v<decltype(&FreeLogger), logger::FreeLoggerFn>);
