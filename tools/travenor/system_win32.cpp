#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
//
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "platform/text.h"
#include "platform/win32/command_line.h"
#include "system.h"

namespace host::sys {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_columns{-1};  // the console width TakeResized last saw

// A failed conversion yields an empty string, so callers cannot tell it from text that was empty
// to begin with.
std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text).value_or(std::wstring()); }
std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text).value_or(std::string()); }

std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // System messages end in a full stop and a line break, so "Access is denied.\r\n" comes back as
  // "Access is denied" and can be placed inside a longer message.
  std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(code);
  return Narrow(wide);
}

// How long a closing console waits for the host; the system itself ends the
// process some 5 s after a close event.
constexpr DWORD kCloseGraceMs = 5000;
// Set once the host has finished (at exit: its jobs are closed, their files
// finished and its output flushed).
HANDLE g_finished = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_interrupted = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: first the main
      // thread sees the interruption, closes the job (FFmpeg finishes the
      // file) and comes to its exit.
      g_interrupted = true;
      if (g_finished) ::WaitForSingleObject(g_finished, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// The C run time still owns the returned handle, so it must not be passed to CloseHandle.
HANDLE HandleOf(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// The program's full path: as given when it names a folder, else found by
// the system's search, ".exe" added when the name has no extension.
std::wstring ResolveProgram(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    // On success the count leaves out the terminating null and is below the buffer size. When the
    // buffer is too small it is the size needed, null included, so the loop grows the buffer and
    // searches again.
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.resize(n);
  }
}

HANDLE NullDevice(bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

// Accepts both failure values, null and INVALID_HANDLE_VALUE, and resets the variable, so closing
// the same variable twice does no harm.
void CloseIfHeld(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// A pipe whose write end the child inherits and whose read end stays here.
bool MakePipe(HANDLE& readEnd, HANDLE& writeEnd) {
  // These attributes make both ends inheritable, so the flag has to be taken off the read end
  // afterwards.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// A started program: its process and the job that ends it with the host.
struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD id = 0;
};

// Starts `argv` with the three standard handles given (inheritable), in a
// job object that kills it when the host ends. The caller closes its copies
// of the handles. False with GetLastError's code on failure.
bool StartProgram(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
                  Started& started) {
  if (argv.empty()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::wstring application = ResolveProgram(Wide(argv[0]));
  if (application.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::wstring line;
  for (const auto& a : argv) platform::win32::AppendArgument(line, Wide(a));

  // Only the three standard handles are inherited.
  HANDLE handles[3] = {in, out, err};
  // The first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // Both this storage and the handles array must live until CreateProcessW returns, because the
  // attribute list refers to them by pointer.
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  // If the list cannot be built the start still goes ahead, but the child then inherits every
  // inheritable handle of the host.
  const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                  sizeof handles, nullptr, nullptr);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  if (listed) info.lpAttributeList = attributes;
  PROCESS_INFORMATION created{};
  // The child starts suspended so that it joins the job before running any code; otherwise it
  // could start processes of its own outside the job.
  const DWORD creation =
      flags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // CreateProcessW may write into the command line, hence the mutable line.data(). The null
  // environment pointer gives the child the host's current environment, including changes made by
  // SetEnvironment.
  const BOOL ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, creation, nullptr, nullptr,
                                   &info.StartupInfo, &created);
  // Saved at once, since the cleanup call below may replace the last error that callers turn into
  // a message.
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  if (!ok) {
    ::SetLastError(error);
    return false;
  }
  started.job = ::CreateJobObjectW(nullptr, nullptr);
  if (started.job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends everything in the job when its last handle closes, which also happens when
    // the host itself dies.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(started.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // Where jobs cannot nest, the child runs without one.
    if (!::AssignProcessToJobObject(started.job, created.hProcess)) CloseIfHeld(started.job);
  }
  ::ResumeThread(created.hThread);
  ::CloseHandle(created.hThread);
  started.process = created.hProcess;
  started.id = created.dwProcessId;
  return true;
}

// Blocks until the process ends, then closes both handles, so a second call returns -1. Closing
// the job also ends any descendants still running in it. Exit codes above the int range turn
// negative: 0xC0000005 becomes -1073741819.
int WaitStatus(Started& started) {
  if (!started.process) return -1;
  ::WaitForSingleObject(started.process, INFINITE);
  DWORD code = 0;
  const int status = ::GetExitCodeProcess(started.process, &code) ? static_cast<int>(code) : -1;
  CloseIfHeld(started.job);
  CloseIfHeld(started.process);
  return status;
}

// Returns only when every copy of the pipe's write end is closed or a read fails, so the caller
// must close its own copy first.
std::string ReadAll(HANDLE from) {
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

// What the pipe readers of all children have read, and the wake-up of
// ReadSome.
std::mutex g_lock;
std::condition_variable g_wake;

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  // UTF-8 output while the host runs; the console's own code page again at
  // exit (the console outlives the host).
  static const UINT s_consoleOutputCP = ::GetConsoleOutputCP();
  if (s_consoleOutputCP != 0 && s_consoleOutputCP != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
    std::atexit([] { ::SetConsoleOutputCP(s_consoleOutputCP); });
  return texts;
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(fd), &mode) != 0;
}

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(fd), &info)) return 80;
  // Both window edges are inclusive: Left 0 and Right 119 give 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void InstallSignalHandlers() {
  g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atexit([] {
    std::fflush(nullptr);
    if (g_finished) ::SetEvent(g_finished);
  });
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  g_columns = TerminalColumns(2);
}

bool Interrupted() { return g_interrupted; }

// The exchange stores the new width while comparing it with the old, so each change is reported
// once. With g_columns still at -1, the first call returns true.
bool TakeResized() {
  const int now = TerminalColumns(2);
  return g_columns.exchange(now) != now;
}

unsigned ProcessorCount() {
  // The library may return 0 when the count is unknown.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1u;
}

void SetEnvironment(const char* name, const char* value) {
  // Both the C run time's copy (getenv) and the process's own.
  const std::wstring n = Wide(name), v = Wide(value);
  _wputenv_s(n.c_str(), v.c_str());
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
}

// Reads the C run time's copy; an unset variable and an empty one both give an empty string.
std::string GetEnvironment(const char* name) {
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  return value ? Narrow(value) : std::string();
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string Capture(const std::vector<std::string>& argv) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!MakePipe(readEnd, writeEnd)) return {};
  HANDLE in = NullDevice(false), err = NullDevice(true);
  Started started;
  const bool ok = StartProgram(argv, in, writeEnd, err, CREATE_NO_WINDOW, started);
  CloseIfHeld(in);
  CloseIfHeld(err);
  // The host's write end must be closed before ReadAll, or the pipe would never report its end.
  CloseIfHeld(writeEnd);
  std::string out;
  if (ok) {
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // would never exit.
    out = ReadAll(readEnd);
    WaitStatus(started);
  }
  CloseIfHeld(readEnd);
  return out;
}

int Run(const std::vector<std::string>& argv) {
  HANDLE in = NullDevice(false), out = NullDevice(true), err = NullDevice(true);
  Started started;
  const bool ok = StartProgram(argv, in, out, err, CREATE_NO_WINDOW, started);
  CloseIfHeld(in);
  CloseIfHeld(out);
  CloseIfHeld(err);
  return ok ? WaitStatus(started) : -1;
}

// One pipe of a child, read by a thread of its own into `text`.
struct Stream {
  HANDLE readEnd = nullptr;
  std::thread reader;
  std::string text;    // read and not yet taken, under g_lock
  bool ended = false;  // the pipe is closed, under g_lock
  bool closed = true;  // taken to its end (the thread joined)

  // The thread captures `this`, so the Stream must stay at the same address until Finish has
  // joined it.
  void Begin(HANDLE from) {
    readEnd = from;
    closed = false;
    reader = std::thread([this] {
      char buf[4096];
      DWORD n = 0;
      // The blocking read happens outside g_lock, so a silent child holds up neither ReadSome nor
      // the other readers. A broken pipe makes ReadFile fail, which is the usual way the loop
      // ends.
      while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> guard(g_lock);
        text.append(buf, n);
        g_wake.notify_all();
      }
      std::lock_guard<std::mutex> guard(g_lock);
      ended = true;
      g_wake.notify_all();
    });
  }
  // Under g_lock: moves what was read to `into`; true when something changed.
  bool Take(std::string& into) {
    if (closed) return false;
    const bool changed = !text.empty() || ended;
    into += text;
    text.clear();
    return changed;
  }
  bool Pending() const { return !closed && (!text.empty() || ended); }
  // Must be called without g_lock, since the reader needs that lock to set `ended` and the join
  // would deadlock. The handle is closed only after the join because the thread reads from it.
  void Finish() {
    if (reader.joinable()) reader.join();
    CloseIfHeld(readEnd);
    closed = true;
  }
};

struct Child::Windows {
  Started started;
  Stream out, err;
};

Child::Child() = default;

Child::~Child() {
  if (m_win) {
    if (m_win->started.process) {
      Interrupt();
      // A child that does not answer the interrupt is ended with its job.
      if (::WaitForSingleObject(m_win->started.process, 10000) != WAIT_OBJECT_0) {
        if (!m_win->started.job || !::TerminateJobObject(m_win->started.job, 1))
          ::TerminateProcess(m_win->started.process, 1);
      }
      // Comes before the Finish calls: closing the job ends descendants that may still hold the
      // pipes' write ends, so the readers reach the end and can be joined.
      m_status = WaitStatus(m_win->started);
    }
    m_win->out.Finish();
    m_win->err.Finish();
  }
}

bool Child::Start(const std::vector<std::string>& argv, std::string& reason) {
  if (m_win) {
    reason = "a child is already held";
    return false;
  }
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!MakePipe(outRead, outWrite)) {
    reason = LastErrorText();
    return false;
  }
  if (!MakePipe(errRead, errWrite)) {
    reason = LastErrorText();
    CloseIfHeld(outRead);
    CloseIfHeld(outWrite);
    return false;
  }
  HANDLE in = NullDevice(false);
  auto win = std::make_unique<Windows>();
  // A process group of its own, so that Interrupt can send it Ctrl-Break.
  const bool ok = StartProgram(argv, in, outWrite, errWrite, CREATE_NEW_PROCESS_GROUP, win->started);
  // Read before the closing calls, which could overwrite it.
  const DWORD error = ::GetLastError();
  CloseIfHeld(in);
  CloseIfHeld(outWrite);
  CloseIfHeld(errWrite);
  if (!ok) {
    reason = ErrorText(error);
    CloseIfHeld(outRead);
    CloseIfHeld(errRead);
    return false;
  }
  win->out.Begin(outRead);
  win->err.Begin(errRead);
  // Moving the unique_ptr leaves the Windows object in place, so the running readers' pointers
  // stay valid. m_win is set only here, so a failed start can be tried again.
  m_win = std::move(win);
  return true;
}

void Child::ReadSome(const std::vector<Child*>& children, int ms) {
  std::vector<Child*> live;
  for (Child* c : children)
    if (c->m_win && (!c->m_win->out.closed || !c->m_win->err.closed)) live.push_back(c);
  // With nothing left to read it returns at once, without waiting for `ms`.
  if (live.empty()) return;
  std::vector<Stream*> ended;
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_wake.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      for (Child* c : live)
        if (c->m_win->out.Pending() || c->m_win->err.Pending()) return true;
      return false;
    });
    // The text is taken under the same lock that shows `ended`, and a reader appends before
    // setting that flag, so the last bytes are not lost.
    for (Child* c : live) {
      c->m_win->out.Take(c->out);
      c->m_win->err.Take(c->err);
      for (Stream* s : {&c->m_win->out, &c->m_win->err})
        if (!s->closed && s->ended) ended.push_back(s);
    }
  }
  // Done after the lock is released, because Finish joins threads that may still need it.
  for (Stream* s : ended) s->Finish();
}

bool Child::Finished() {
  if (!m_win) return true;
  if (!m_win->out.closed || !m_win->err.closed) return false;
  // A process can outlive its pipes, so this may still block. It runs once: WaitStatus clears the
  // handle, and m_status keeps the result for later calls.
  if (m_win->started.process) m_status = WaitStatus(m_win->started);
  return true;
}

void Child::Interrupt() {
  if (!m_win || !m_win->started.process) return;
  // A zero timeout only checks whether the process has already ended, in which case there is
  // nothing to interrupt.
  if (::WaitForSingleObject(m_win->started.process, 0) == WAIT_OBJECT_0) return;
  // Ctrl-Break to its group where a console is shared, else its job ends.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_win->started.id)) {
    if (!m_win->started.job || !::TerminateJobObject(m_win->started.job, 130))
      ::TerminateProcess(m_win->started.process, 130);
  }
}

std::string MakeProcessTemporaryFolder(const std::string& prefix) { return MakeTemporaryFolder(prefix); }

std::string MakeTemporaryFolder(const std::string& prefix) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return {};
  std::random_device seed;
  std::mt19937 random(seed() ^ ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    // Eight hex digits with leading zeros, so 0x1a2b gives "00001a2b"; the buffer has room to
    // spare.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::wstring path = std::wstring(folder, n) + Wide(prefix + suffix);
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      std::string text = Narrow(path);
      if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
      return text;
    }
    // Only a name already taken is worth another attempt; any other error would recur, so an empty
    // string is returned.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

// Errors are dropped, so a file still in use can leave part of the tree behind without notice.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ignored);
}

// True for folders as well as files.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string LastErrorText() { return ErrorText(::GetLastError()); }

bool ReadableFile(const std::string& path, std::string& reason) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = LastErrorText();
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "it is a folder";
    return false;
  }
  // Attributes do not show whether reading is allowed, so the file is actually opened. The wide
  // sharing flags let this succeed while others have it open for writing or deletion, provided
  // they share reading.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return false;
  }
  ::CloseHandle(file);
  return true;
}

std::string ProgramFile(const std::string& name) { return name + ".exe"; }

}  // namespace host::sys
