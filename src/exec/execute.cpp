#include "exec/execute.h"

#include <cwchar>
#include <future>
#include <vector>

#include "exec/command_line.h"
#include "log/logger_impl.h"

namespace {

// Room the output pipe keeps for the owner before the child has to wait.
constexpr std::size_t kOutputPipeSize = 4194304;
// How long Terminate waits for the waiter thread.
constexpr DWORD kTerminateWaitMs = 2000;

}  // namespace

CExecute::CExecute(const wchar_t* program, bool bRedirect, bool bWaitInline, DWORD timeout)
    : CExecute(program, bRedirect, bWaitInline, timeout, new logger::CLoggerImpl()) {}

CExecute::CExecute(const wchar_t* program, bool bRedirect, bool bWaitInline, DWORD timeout, logs::CLoggerBase* pLogger)
    : m_pExecLogger(pLogger), m_bRedirect(bRedirect), m_bWaitInline(bWaitInline), m_dwTimeout(timeout) {
  if (program) m_bstrProgram = std::make_unique<std::wstring>(program);
  LogLine(L"Created");
}

CExecute::~CExecute() {
  Terminate();
  m_hWaitThread.Join(INFINITE);
  ClosePipes();
  LogLine(L"~CExecute");
  delete m_pExecLogger;
  m_pExecLogger = nullptr;
}

void CExecute::SetRedirect(bool bRedirect) { m_bRedirect = bRedirect; }

void CExecute::LogLine(const std::wstring& text) {
  if (m_pExecLogger && m_pExecLogger->GetLevel() >= 4) m_pExecLogger->MakeRecord(4, L"Exec") << text;
}

bool CExecute::Execute(const wchar_t* args) {
  const std::wstring argumentText = args ? args : L"";
  std::wstring commandLine;
  const bool haveProgram = m_bstrProgram && !m_bstrProgram->empty();
  if (haveProgram) {
    commandLine = (*m_bstrProgram)[0] == L'"' ? *m_bstrProgram : L"\"" + *m_bstrProgram + L"\"";
    commandLine += L" ";
  }
  commandLine += argumentText;
  LogLine(commandLine);

  // A runner holds one child at a time; a second Execute is refused while
  // the first child runs. A waiter thread that has finished is released;
  // one whose child has been reported ended has only its last steps left,
  // so it is waited for rather than taken for a running child.
  if (m_bExited.load(std::memory_order_acquire)) m_hWaitThread.Join(kTerminateWaitMs);
  if (m_lState.load() == 1 || m_hProcess.IsHeld() || !m_hWaitThread.Join(0)) {
    m_dwStartError = ERROR_INVALID_PARAMETER;
    LogLine(L"Execute refused: a child still runs");
    return false;
  }

  if (m_bRedirect) {
    // The results are not examined: the child then gets the null device for
    // whatever is missing, and ReadOutput gives 0 without a read end.
    platform::CreatePipe(m_hStdInRead, m_hStdInWrite);
    m_hStdOutRead.Create(m_hStdOutWrite, kOutputPipeSize);
  }

  // The program path is taken as written; only the argument text is split.
  // A path that comes quoted (or none) is read from the whole command line.
  std::vector<std::wstring> argv;
  if (haveProgram && (*m_bstrProgram)[0] != L'"') {
    argv.push_back(*m_bstrProgram);
    for (std::wstring& argument : exec::SplitArguments(argumentText)) argv.push_back(std::move(argument));
  } else {
    argv = exec::SplitCommandLine(commandLine);
  }

  // Nothing of an earlier child is kept: a failed start leaves no process id.
  m_dwProcessId = 0;
  m_dwThreadId = 0;
  m_bExited.store(false);
  m_nExitCode.store(-1);
  m_bEndedByForce.store(false);
  m_bExitKnown.store(false);
  m_bStopRequested.store(false);
  m_dwStartError = 0;

  bool started = false;
  if (m_bWaitInline) {
    started = Start(argv);
    if (started) {
      m_lState.exchange(1);
      WaitForChild();
    }
  } else {
    // The waiter thread starts the child itself: the system ends a child
    // together with the thread that started it, and the waiter thread lives
    // exactly as long as the child.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> startedFuture = result->get_future();
    DWORD threadError = 0;
    const bool threadStarted = m_hWaitThread.Start(
        [this, argv, result] {
          const bool ok = Start(argv);
          if (ok) m_lState.exchange(1);
          result->set_value(ok);
          if (ok) WaitForChild();
        },
        &threadError);
    if (threadStarted) {
      started = startedFuture.get();
      if (!started) m_hWaitThread.Join(INFINITE);
    } else {
      m_dwStartError = threadError;
    }
  }

  if (!started) {
    if (m_pExecLogger && m_pExecLogger->GetLevel() >= 4) {
      wchar_t line[128];
      std::swprintf(line, sizeof line / sizeof line[0], L"CreateProcess Failed. Res: %i. Error: 0x%x\r\n", 0,
                    static_cast<unsigned>(m_dwStartError));
      m_pExecLogger->MakeRecord(4, L"Exec") << line;
    }
    return false;
  }
  return true;
}

bool CExecute::Start(const std::vector<std::wstring>& argv) {
  platform::ProcessStartInfo info;
  if (!argv.empty()) info.program = argv.front();
  info.arguments = argv;
  info.workDir = m_strWorkDir;
  info.environment = m_Environment;
  if (m_bRedirect) {
    info.stdIn = &m_hStdInRead;
    info.stdInWriter = &m_hStdInWrite;
    info.stdOut = &m_hStdOutWrite;
    info.stdErr = &m_hStdOutWrite;
  }
  DWORD error = 0;
  if (!m_hProcess.Start(info, &error)) {
    m_dwStartError = error;
    return false;
  }
  m_dwProcessId = m_hProcess.Id();
  m_dwThreadId = m_dwProcessId;
  return true;
}

void CExecute::WaitForChild() {
  if (!m_hProcess.IsHeld()) return;
  const bool ended = m_hProcess.WaitForEnd(m_dwTimeout);
  // After an interrupt, what is left of the child's group goes with it (its
  // group cannot be reused before the child is released).
  if (!ended || m_bStopRequested.load()) m_hProcess.Kill();
  const platform::ProcessExitStatus status = m_hProcess.Release();
  m_nExitCode.store(status.code, std::memory_order_release);
  m_bExitKnown.store(status.known, std::memory_order_release);
  m_bEndedByForce.store(status.killed || m_bStopRequested.load(), std::memory_order_release);
  m_bExited.store(true, std::memory_order_release);
  if (m_afterEndReportedForTesting) m_afterEndReportedForTesting();
  m_lState.exchange(ended ? 0 : -1);
}

void CExecute::TerminateAtOnce() {
  m_dwStopGraceMs = 0;
  Terminate();
}

void CExecute::Terminate() {
  // An inline runner has released its child before Execute returned.
  if (m_bWaitInline || !m_hWaitThread.IsStarted()) return;
  // Only the waiter thread releases the child; here it is only signalled.
  bool finished = false;
  if (m_dwStopGraceMs > 0) {
    m_bStopRequested.store(true);
    {
      // The child's standard input may be the way the interrupt takes; it
      // is not closed meanwhile.
      std::lock_guard<std::mutex> guard(m_pipesLock);
      if (!m_hProcess.Interrupt()) return;
    }
    finished = m_hWaitThread.Join(m_dwStopGraceMs);
    if (!finished) {
      m_hProcess.Kill();
      finished = m_hWaitThread.Join(kTerminateWaitMs);
    }
  } else {
    if (!m_hProcess.Kill()) return;
    finished = m_hWaitThread.Join(kTerminateWaitMs);
  }
  m_lState.exchange(finished ? -1 : 0);
}

DWORD CExecute::ReadOutput(void* buffer, DWORD size) {
  if (!m_hStdOutRead.IsOpen()) return 0;
  return static_cast<DWORD>(m_hStdOutRead.Read(buffer, size));
}

void CExecute::ClosePipes() {
  std::lock_guard<std::mutex> guard(m_pipesLock);
  m_hStdOutWrite.Close();
  m_hStdOutRead.Close();
  m_hStdInWrite.Close();
  m_hStdInRead.Close();
}
