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
// .2 and .3) and a new file is started. A record costs one system call (the
// write): the process and thread numbers are kept, and the file's size is
// asked again only after kSizeCheckBytes of our own records, or when those
// would take it past the limit (other processes append to it too). A file that cannot be opened leaves
// the module not started: lines are dropped and nothing fails.
//
// Between BeginLoggerBurst and EndLoggerBurst on a thread (a probe's many
// library messages), that thread's records of levels 4 to 6 are kept and
// appended together, still whole lines in one write. They are written at
// the burst's end, before any record of level 3 or less, before a record of
// a thread outside a burst, before the process forks, when they reach
// kBurstBytes or when the first of them is kBurstMs old, and when the file
// is closed.
//
// Every entry point may be called from any thread.
#ifdef _WIN32
// The system's own headers (GetCurrentThreadId) in place of the platform
// layer's types.
#define TRAVENOR_WINDOWS_API 1
#include <windows.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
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
constexpr long long kRotateBytes = 10LL * 1024 * 1024;
constexpr int kKeptFiles = 3;
constexpr long long kSizeCheckBytes = 256 * 1024;
constexpr std::size_t kBurstBytes = 64 * 1024;
constexpr long long kBurstMs = 20;
// Records of this level and below are never kept back.
constexpr std::int32_t kUrgentLevel = 3;

// Bursts open on this thread.
thread_local int t_nBursts = 0;

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Which file an open handle or a name stands for.
struct FileId {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool operator==(const FileId&) const = default;
};

#ifdef _WIN32
// Names are UTF-8 inside the module and reach the system as UTF-16, so that
// a folder or a file outside the ANSI code page is the one meant.
using FileHandle = HANDLE;
const FileHandle kNoFile = INVALID_HANDLE_VALUE;
constexpr char kSeparators[] = "\\/";

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Environment(const char* name) {
  const std::wstring wideName = Wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), size, nullptr, nullptr);
  return text;
}

long ThreadId() {
  thread_local const long id = static_cast<long>(GetCurrentThreadId());
  return id;
}

long ProcessId() {
  static const long id = static_cast<long>(GetCurrentProcessId());
  return id;
}

// Shared for deletion as well, so that the file can be renamed while this
// process and others hold it open. Writes only ever append.
FileHandle OpenForAppending(const std::string& path) {
  const std::wstring name = Wide(path);
  if (name.empty()) return kNoFile;
  return CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseFile(FileHandle file) { CloseHandle(file); }

bool Append(FileHandle file, const std::string& record) {
  DWORD written = 0;
  return WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) != 0;
}

bool HeldIdAndSize(FileHandle file, FileId* id, long long* size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return true;
}

bool NamedId(const std::string& path, FileId* id) {
  const std::wstring name = Wide(path);
  if (name.empty()) return false;
  HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  long long ignored = 0;
  const bool ok = HeldIdAndSize(file, id, &ignored);
  CloseHandle(file);
  return ok;
}

void RenameOver(const std::string& from, const std::string& to) {
  MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A byte far beyond every log's end stands for the file's lock, so that the
// lock never stands in the way of writing.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockFile(FileHandle file) {
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}
void UnlockFile(FileHandle file) {
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(file, 0, 1, 0, &at);
}

long long NamedSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// 0: not there, 1: a folder, -1: something else.
int FolderState(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : -1;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0; }
#else
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

std::atomic<long> g_nProcessId{0};

void ForgetProcessId() { g_nProcessId.store(0, std::memory_order_relaxed); }

long ProcessIdNow() {
  long id = g_nProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetProcessId) == 0;
    (void)registered;
    id = static_cast<long>(getpid());
    g_nProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

long ProcessId() { return ProcessIdNow(); }
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr char kSeparators[] = "/";

std::string Environment(const char* name) {
  // Ignored in programs running with raised privileges.
  const char* value = secure_getenv(name);
  return value ? value : "";
}

// Kept per thread and per process; a child made by fork has other numbers,
// so the process number is asked again there.
long ThreadId() {
  thread_local long id = 0;
  thread_local long owner = 0;
  const long process = ProcessIdNow();
  if (owner != process) {
    id = static_cast<long>(gettid());
    owner = process;
  }
  return id;
}

FileHandle OpenForAppending(const std::string& path) { return open(path.c_str(), kOpenFlags, 0600); }

void CloseFile(FileHandle file) { close(file); }

bool Append(FileHandle file, const std::string& record) { return write(file, record.data(), record.size()) >= 0; }

bool HeldIdAndSize(FileHandle file, FileId* id, long long* size) {
  struct stat held {};
  if (fstat(file, &held) != 0) return false;
  *id = {static_cast<unsigned long long>(held.st_dev), static_cast<unsigned long long>(held.st_ino)};
  *size = static_cast<long long>(held.st_size);
  return true;
}

bool NamedId(const std::string& path, FileId* id) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return false;
  *id = {static_cast<unsigned long long>(named.st_dev), static_cast<unsigned long long>(named.st_ino)};
  return true;
}

void RenameOver(const std::string& from, const std::string& to) { rename(from.c_str(), to.c_str()); }

// The lock of a log file that its rotation holds against other processes.
bool LockFile(FileHandle file) {
  while (flock(file, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}
void UnlockFile(FileHandle file) { flock(file, LOCK_UN); }

// The size of the file `path` names now; -1 when it cannot be told.
long long NamedSize(const std::string& path) {
  struct stat named {};
  return stat(path.c_str(), &named) == 0 ? static_cast<long long>(named.st_size) : -1;
}

int FolderState(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : -1;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
#endif

std::int32_t LevelFromEnvironment() {
  const std::string text = Environment("TSY_LOG_LEVEL");
  if (text.size() == 1 && text[0] >= '0' && text[0] - '0' <= kMaxLevel) return text[0] - '0';
  return kDefaultLevel;
}

bool CreateFolders(const std::string& path) {
  if (const int state = FolderState(path); state != 0) return state > 0;
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash))) return false;
  return MakeFolder(path) || FolderState(path) > 0;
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
  // Runs of plain ASCII go in by chunks.
  char chunk[256];
  std::size_t n = 0;
  for (; *text; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c < 0x80 && c != L'\r' && c != L'\n' && c != L'\t') {
      chunk[n++] = static_cast<char>(c);
      if (n == sizeof chunk) {
        out.append(chunk, n);
        n = 0;
      }
      continue;
    }
    out.append(chunk, n);
    n = 0;
    switch (c) {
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
        AppendUtf8(out, static_cast<char32_t>(c));
    }
  }
  out.append(chunk, n);
}

// Appends a number in decimal, at least `width` digits.
void AppendNumber(std::string& out, unsigned long long value, int width = 1) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (; n < width; ++n) digits[n] = '0';
  while (n > 0) out += digits[--n];
}

void AppendSigned(std::string& out, long long value) {
  if (value < 0) {
    out += '-';
    AppendNumber(out, 0ULL - static_cast<unsigned long long>(value));
  } else {
    AppendNumber(out, static_cast<unsigned long long>(value));
  }
}

std::string FormatRecord(std::int32_t level, const wchar_t* tag, const wchar_t* text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // "YYYY-MM-DD HH:MM:SS." changes once a second: kept per thread.
  thread_local time_t second = -1;
  thread_local char stamp[96] = {};
  if (now.tv_sec != second) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    second = now.tv_sec;
  }
  std::string record;
  record.reserve(64 + (text ? std::wcslen(text) : 0) + (tag ? std::wcslen(tag) : 0));
  record += stamp;
  AppendNumber(record, static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
  record += ' ';
  AppendSigned(record, ProcessId());
  record += ':';
  AppendSigned(record, ThreadId());
  record += ' ';
  AppendSigned(record, level);
  record += ' ';
  AppendText(record, tag);
  record += ' ';
  AppendText(record, text);
  record += '\n';
  return record;
}

#ifndef _WIN32
void LogBeforeFork();
void LogAfterForkInParent();
void LogAfterForkInChild();
#endif

class CLogFile {
 public:
  CLogFile() = default;
  ~CLogFile() { Close(); }
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  std::int32_t Init() {
#ifndef _WIN32
    static const bool forks = pthread_atfork(&LogBeforeFork, &LogAfterForkInParent, &LogAfterForkInChild) == 0;
    (void)forks;
#endif
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_users++ == 0) {
      m_level.store(LevelFromEnvironment());
      m_path = LogFilePath();
      Reopen();
    }
    return m_file != kNoFile ? 0 : -1;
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
    if (m_file == kNoFile) return;
    if (t_nBursts > 0 && level > kUrgentLevel) {
      if (m_pending.empty()) m_nPendingSince = MonotonicMs();
      m_pending += record;
      if (m_pending.size() >= kBurstBytes || MonotonicMs() - m_nPendingSince >= kBurstMs) Flush();
      return;
    }
    // What was kept back comes first, so the file keeps the order.
    if (!m_pending.empty()) {
      m_pending += record;
      Flush();
      return;
    }
    AppendCounted(record);
  }

  void BeginBurst() { ++t_nBursts; }

  void EndBurst() {
    if (t_nBursts == 0) return;
    if (--t_nBursts > 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Flush();
  }

#ifndef _WIN32
  // A child made by fork starts with nothing kept back: the parent writes
  // it, before the child exists.
  void BeforeFork() {
    m_mutex.lock();
    Flush();
  }
  void AfterForkInParent() { m_mutex.unlock(); }
  void AfterForkInChild() {
    m_pending.clear();
    t_nBursts = 0;
    m_mutex.unlock();
  }
#endif

 private:
  // Called with m_mutex held.
  void Flush() {
    if (m_pending.empty()) return;
    // Emptied first: a rotation on the way may close the file. The buffer
    // keeps its room for the next burst.
    const std::string records = m_pending;
    m_pending.clear();
    if (m_file != kNoFile) AppendCounted(records);
  }

  // Appends whole records in one write and follows the file's size.
  void AppendCounted(const std::string& records) {
    if (!Append(m_file, records)) return;
    m_nUnchecked += static_cast<long long>(records.size());
    if (m_nUnchecked < kSizeCheckBytes && m_nKnownSize + m_nUnchecked < kRotateBytes) return;
    FileId held;
    long long size = 0;
    if (!HeldIdAndSize(m_file, &held, &size)) return;
    m_nKnownSize = size;
    m_nUnchecked = 0;
    if (size >= kRotateBytes) Rotate(held);
  }

  void Close() {
    Flush();
    m_started.store(false);
    if (m_file != kNoFile) CloseFile(m_file);
    m_file = kNoFile;
  }

  void Reopen() {
    Close();
    if (m_path.empty()) return;
    m_file = OpenForAppending(m_path);
    LearnSize();
    m_started.store(m_file != kNoFile);
  }

  // The held file's size, as a start for counting our own records.
  void LearnSize() {
    FileId ignored;
    m_nKnownSize = 0;
    m_nUnchecked = 0;
    if (m_file != kNoFile) HeldIdAndSize(m_file, &ignored, &m_nKnownSize);
  }

  void Rotate(const FileId& held) {
    // Processes that share the log take turns under the held file's lock,
    // and each decides on the file as it is then: another may have rotated
    // it already (then this one only follows it), and only a file that has
    // really reached the size is rotated.
    const bool locked = LockFile(m_file);
    if (FileId named; NamedId(m_path, &named) && named == held && NamedSize(m_path) >= kRotateBytes) {
      for (int i = kKeptFiles; i > 1; --i) RenameOver(Numbered(i - 1), Numbered(i));
      RenameOver(m_path, Numbered(1));
    }
    if (locked) UnlockFile(m_file);
    // The new file replaces the old one without the module ever looking
    // stopped, so lines of other threads are not dropped meanwhile.
    const FileHandle file = OpenForAppending(m_path);
    if (file == kNoFile) {
      Close();
      return;
    }
    CloseFile(m_file);
    m_file = file;
    LearnSize();
  }

  std::string Numbered(int n) const {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%d", n);
    return m_path + suffix;
  }

  std::mutex m_mutex;  // guards everything below but the atomics
  int m_users = 0;
  FileHandle m_file = kNoFile;
  long long m_nKnownSize = 0;  // the held file's, when last asked
  long long m_nUnchecked = 0;  // bytes of our records since
  std::string m_path;
  std::string m_pending;          // records kept back by bursts
  long long m_nPendingSince = 0;  // when the first of them came, in ms
  std::atomic<std::int32_t> m_level{0};
  std::atomic<bool> m_started{false};
};

CLogFile g_log;

#ifndef _WIN32
void LogBeforeFork() { g_log.BeforeFork(); }
void LogAfterForkInParent() { g_log.AfterForkInParent(); }
void LogAfterForkInChild() { g_log.AfterForkInChild(); }
#endif

}  // namespace

TSY_BRIDGE_EXPORT std::int32_t GetLoggerLevel() { return g_log.Level(); }

TSY_BRIDGE_EXPORT std::uint8_t IsLoggerLevelEnabled(std::int32_t level) { return g_log.Passes(level) ? 1 : 0; }

TSY_BRIDGE_EXPORT std::uint8_t IsLoggerStarted() { return g_log.Started() ? 1 : 0; }

// Nested pairs are counted: the file opens at the first InitLogger and closes
// at the last FreeLogger. InitLogger answers 0 when the file is open, else -1.
TSY_BRIDGE_EXPORT std::int32_t InitLogger() { return g_log.Init(); }

TSY_BRIDGE_EXPORT std::int32_t FreeLogger() { return g_log.Free(); }

// Optional entry points: a burst of records on the calling thread, written
// together (see the top of this file). Pairs nest.
TSY_BRIDGE_EXPORT void BeginLoggerBurst() { g_log.BeginBurst(); }

TSY_BRIDGE_EXPORT void EndLoggerBurst() { g_log.EndBurst(); }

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
