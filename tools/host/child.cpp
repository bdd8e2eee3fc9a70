#include "child.h"

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/text.h"
#include "system.h"

namespace host::sys {
namespace {

constexpr DWORD kNoTimeLimit = 0xFFFFFFFFu;

// The start of `argv` for platform::Process; false when a text is not
// UTF-8.
bool StartInfo(const std::vector<std::string>& argv, platform::ProcessStartInfo& info) {
  if (argv.empty()) return false;
  for (const std::string& argument : argv) {
    std::optional<std::wstring> wide = platform::Utf8ToWide(argument);
    if (!wide) return false;
    info.arguments.push_back(std::move(*wide));
  }
  info.program = info.arguments.front();
  // A console program run for its output shows no window.
  info.console = platform::ProcessConsole::kHidden;
  return true;
}

}  // namespace

std::string Capture(const std::vector<std::string>& argv) {
  platform::ProcessStartInfo info;
  std::string out;
  if (!StartInfo(argv, info)) return out;
  platform::RunToEnd(std::move(info), &out);
  return out;
}

int Run(const std::vector<std::string>& argv) {
  platform::ProcessStartInfo info;
  if (!StartInfo(argv, info)) return -1;
  const platform::ProcessExitStatus status = platform::RunToEnd(std::move(info));
  return status.known ? status.code : -1;
}

struct Child::State {
  platform::Process process;
  bool ended = false;  // both pipes have reached their end
};

Child::Child() = default;

Child::~Child() {
  if (!m_state || !m_state->process.IsHeld()) return;
  Interrupt();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_state->process.WaitForEnd(0) && std::chrono::steady_clock::now() < deadline) Take(50);
  m_state->process.Kill();
  m_status = m_state->process.Release().code;
}

bool Child::Start(const std::vector<std::string>& argv, std::string& reason) {
  if (m_state) {
    reason = "a child is already held";
    return false;
  }
  auto state = std::make_unique<State>();
  platform::ProcessStartInfo info;
  if (!StartInfo(argv, info)) {
    reason = "an argument is not UTF-8";
    return false;
  }
  info.console = platform::ProcessConsole::kShared;
  info.captureOutput = info.captureError = true;
  DWORD error = 0;
  if (!state->process.Start(info, &error)) {
    reason = SystemErrorText(error);
    return false;
  }
  m_state = std::move(state);
  return true;
}

bool Child::Take(int ms) {
  if (!m_state || m_state->ended) return false;
  const std::size_t before = out.size() + err.size();
  m_state->ended = m_state->process.ReadOutput(&out, &err, static_cast<DWORD>(ms));
  return m_state->ended || out.size() + err.size() != before;
}

void Child::ReadSome(const std::vector<Child*>& children, int ms) {
  // Each child's pipes are looked at without waiting, a few times a
  // second's fraction, until one has something or `ms` have passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    bool came = false;
    for (Child* child : children) came = child->Take(0) || came;
    if (came || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::Finished() {
  if (!m_state) return true;
  if (!m_state->ended) return false;
  if (m_state->process.IsHeld()) {
    const platform::ProcessExitStatus status = m_state->process.Release();
    m_status = status.known ? status.code : -1;
  }
  return true;
}

void Child::Interrupt() {
  if (!m_state || !m_state->process.IsHeld() || m_state->process.WaitForEnd(0)) return;
  if (!m_state->process.Interrupt()) m_state->process.Kill();
}

}  // namespace host::sys
