#include "platform/win32/win32_api.h"
//
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/win32/command_line.h"

namespace platform {

namespace {

// The child's environment block: the host's variables, with those of
// `added` replacing the host's of the same name (names compare without case,
// as the system compares them) and the rest appended. Empty when `added` is
// (the child then takes the host's own); nullopt when a name is not valid.
std::optional<std::vector<wchar_t>> EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  std::vector<wchar_t> block;
  if (added.empty()) return block;
  for (const auto& [name, value] : added)
    if (name.empty() || name.find(L'=') != std::wstring::npos || name.find(L'\0') != std::wstring::npos ||
        value.find(L'\0') != std::wstring::npos)
      return std::nullopt;
  auto sameName = [](const std::wstring& entry, const std::wstring& name) {
    // The first character may be '=' (the system's "=C:" entries).
    const std::size_t cut = entry.find(L'=', 1);
    const std::wstring entryName = entry.substr(0, cut);
    return ::CompareStringOrdinal(entryName.c_str(), static_cast<int>(entryName.size()), name.c_str(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  };
  if (wchar_t* host = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = host; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      bool replaced = false;
      for (const auto& variable : added) replaced = replaced || sameName(text, variable.first);
      if (!replaced) block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    ::FreeEnvironmentStringsW(host);
  }
  for (const auto& [name, value] : added) {
    const std::wstring text = name + L"=" + value;
    block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
  }
  block.push_back(L'\0');
  return block;
}

// The program's full path: as given when it names a folder, else found by
// the system's search (with ".exe" added when the name has no extension).
std::wstring ResolveProgram(const std::wstring& program) {
  if (program.empty()) return {};
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

// An inheritable duplicate of a standard handle for the child, or of the
// null device when none is given.
HANDLE ChildHandle(const PipeHandle* given, bool forWriting) {
  if (given && given->IsValid()) {
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), given->Get(), ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
      return copy;
    return nullptr;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
}

// One captured pipe, read by a thread of its own into `text`: a pipe cannot
// be waited for together with another on Windows.
struct Captured {
  PipeHandle readEnd;
  std::thread reader;
  std::string text;    // read and not yet taken, under the lock given to Begin
  bool ended = false;  // the pipe has reached its end, under that lock
  bool closed = true;  // taken to its end (the thread joined)

  void Begin(PipeHandle from, std::mutex& lock, std::condition_variable& wake) {
    readEnd = std::move(from);
    closed = false;
    ended = false;
    reader = std::thread([this, &lock, &wake] {
      char buffer[65536];
      DWORD n = 0;
      while (::ReadFile(readEnd.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> guard(lock);
        text.append(buffer, n);
        wake.notify_all();
      }
      std::lock_guard<std::mutex> guard(lock);
      ended = true;
      wake.notify_all();
    });
  }
  bool Pending() const { return !closed && (!text.empty() || ended); }
  // After `ended`: joins the reader and closes the pipe.
  void Finish() {
    if (reader.joinable()) reader.join();
    readEnd.Close();
    closed = true;
  }
};

}  // namespace

// The child runs in a job object of its own that kills every process in it
// when its last handle closes: when the Process ends it, and when the host
// ends or crashes. Ending the job ends the child's own children too.
struct Process::State {
  std::mutex lock;  // guards process, job and id against Kill and Id
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  const PipeHandle* input = nullptr;  // the caller's end of the child's standard input
  DWORD id = 0;
  ProcessConsole console = ProcessConsole::kNone;
  std::atomic<bool> killed{false};
  // The captured output and error, read by their threads; what they read
  // waits under outputLock.
  std::mutex outputLock;
  std::condition_variable outputCame;
  Captured output, error;
};

Process::Process() : m_state(std::make_unique<State>()) {}

Process::~Process() {
  if (IsHeld()) {
    Kill();
    Release();
  }
}

bool Process::Start(const ProcessStartInfo& info, DWORD* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = code;
    return false;
  };
  if (IsHeld()) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring application = ResolveProgram(info.program);
  if (application.empty()) return fail(ERROR_FILE_NOT_FOUND);

  std::wstring line;
  for (const std::wstring& argument : info.arguments) win32::AppendArgument(line, argument);
  if (info.arguments.empty()) win32::AppendArgument(line, info.program);

  std::optional<std::vector<wchar_t>> environment = EnvironmentBlock(info.environment);
  if (!environment) return fail(ERROR_INVALID_PARAMETER);

  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return fail(::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PipeHandle outputRead, outputWrite, errorRead, errorWrite;
  DWORD captureError = 0;
  if ((info.captureOutput && !CreatePipe(outputRead, outputWrite, &captureError)) ||
      (info.captureError && !CreatePipe(errorRead, errorWrite, &captureError))) {
    ::CloseHandle(job);
    return fail(captureError);
  }
  HANDLE handles[3] = {ChildHandle(info.stdIn, false),
                       ChildHandle(info.captureOutput ? &outputWrite : info.stdOut, true),
                       ChildHandle(info.captureError ? &errorWrite : info.stdErr, true)};
  // The child inherits its standard handles and nothing else: not the
  // other inheritable handles the host may hold.
  std::vector<HANDLE> inherited;
  for (HANDLE h : handles)
    if (h) inherited.push_back(h);
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listStorage(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &listSize);
  const bool listMade = listed;
  if (listed && !inherited.empty())
    listed = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  const DWORD listError = listed ? 0 : ::GetLastError();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = handles[0];
  startup.StartupInfo.hStdOutput = handles[1];
  startup.StartupInfo.hStdError = handles[2];
  startup.lpAttributeList = list;

  PROCESS_INFORMATION created{};
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  const std::wstring workDir = info.workDir;
  // Created suspended, so that it is in the job before it runs a single
  // instruction or starts a child of its own.
  // CREATE_NO_WINDOW gives a console program a console of its own that no
  // window shows; DETACHED_PROCESS gives it none.
  const DWORD consoleFlags = info.console == ProcessConsole::kShared   ? CREATE_NEW_PROCESS_GROUP
                             : info.console == ProcessConsole::kHidden ? CREATE_NO_WINDOW
                                                                       : DETACHED_PROCESS;
  const BOOL ok =
      listed &&
      ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, !inherited.empty(),
                       consoleFlags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment->empty() ? nullptr : environment->data(),
                       workDir.empty() ? nullptr : workDir.c_str(), &startup.StartupInfo, &created);
  const DWORD createError = ok ? 0 : listed ? ::GetLastError() : listError;
  if (listMade) ::DeleteProcThreadAttributeList(list);
  for (HANDLE& h : handles) win32::CloseIfHeld(h);
  outputWrite.Close();
  errorWrite.Close();
  if (!ok) {
    ::CloseHandle(job);
    return fail(createError);
  }
  if (!::AssignProcessToJobObject(job, created.hProcess)) {
    // Without the job the child could outlive the host: it is not run.
    const DWORD jobError = ::GetLastError();
    ::TerminateProcess(created.hProcess, 1);
    ::WaitForSingleObject(created.hProcess, INFINITE);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    ::CloseHandle(job);
    return fail(jobError);
  }
  ::ResumeThread(created.hThread);
  ::CloseHandle(created.hThread);

  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->process = created.hProcess;
  m_state->job = job;
  m_state->input = info.stdInWriter;
  m_state->id = created.dwProcessId;
  m_state->console = info.console;
  m_state->killed = false;
  if (outputRead) m_state->output.Begin(std::move(outputRead), m_state->outputLock, m_state->outputCame);
  if (errorRead) m_state->error.Begin(std::move(errorRead), m_state->outputLock, m_state->outputCame);
  return true;
}

bool Process::ReadOutput(std::string* output, std::string* error, DWORD timeoutMs) {
  State& s = *m_state;
  if (s.output.closed && s.error.closed) return true;
  std::vector<Captured*> ended;
  {
    std::unique_lock<std::mutex> guard(s.outputLock);
    auto pending = [&s] { return s.output.Pending() || s.error.Pending(); };
    if (timeoutMs == 0xFFFFFFFFu)
      s.outputCame.wait(guard, pending);
    else
      s.outputCame.wait_for(guard, std::chrono::milliseconds(timeoutMs), pending);
    for (auto [captured, text] : {std::pair{&s.output, output}, std::pair{&s.error, error}}) {
      if (captured->closed) continue;
      if (text) *text += captured->text;
      captured->text.clear();
      if (captured->ended) ended.push_back(captured);
    }
  }
  for (Captured* captured : ended) captured->Finish();
  return s.output.closed && s.error.closed;
}

bool Process::IsHeld() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->process != nullptr;
}

DWORD Process::Id() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->id;
}

bool Process::WaitForEnd(DWORD timeoutMs) {
  HANDLE process;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    process = m_state->process;
  }
  if (!process) return true;
  return ::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
}

bool Process::Kill() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->process) return false;
  m_state->killed = true;
  if (!::TerminateJobObject(m_state->job, 1)) ::TerminateProcess(m_state->process, 1);
  return true;
}

// A child without a console cannot be sent a console's interrupt: it gets
// "q" on its standard input, on which the FFmpeg program stops and finishes
// its output. A child that does not read it is left running, and the
// caller's Kill after its grace period ends it.
// A child that shares the host's console is sent Ctrl-Break, which reaches
// its process group only.
bool Process::Interrupt() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->process) return false;
  if (m_state->console == ProcessConsole::kShared && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_state->id))
    return true;
  DWORD written = 0;
  const bool canWrite = m_state->input && m_state->input->IsValid();
  if (canWrite) ::WriteFile(m_state->input->Get(), "q", 1, &written, nullptr);
  return m_state->console != ProcessConsole::kShared || canWrite;
}

ProcessExitStatus Process::Release() {
  HANDLE process;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    process = m_state->process;
  }
  ProcessExitStatus status;
  if (!process) return status;
  DrainUntilEnd();
  DWORD code = 0;
  if (::GetExitCodeProcess(process, &code)) {
    status.known = true;
    status.code = static_cast<std::int32_t>(code);
  }
  std::lock_guard<std::mutex> guard(m_state->lock);
  status.killed = m_state->killed;
  // Closing the job ends whatever the child left running in it.
  win32::CloseIfHeld(m_state->job);
  m_state->input = nullptr;
  win32::CloseIfHeld(m_state->process);
  m_state->id = 0;
  // The job is closed: no writer of the pipes is left, and their readers end.
  for (Captured* captured : {&m_state->output, &m_state->error})
    if (!captured->closed) captured->Finish();
  return status;
}

}  // namespace platform
