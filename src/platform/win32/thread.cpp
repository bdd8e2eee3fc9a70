/*
 * Runs a callable on a Windows thread: a heap copy passes to RunBody, while the handle stays in
 * State until a successful Join closes it.
 */
#include "platform/win32/win32_api.h"
//
#include <new>
#include <utility>

#include "platform/thread.h"

namespace platform {

struct Thread::State {
  HANDLE handle = nullptr;
};

namespace {

DWORD WINAPI RunBody(void* argument) {
  // From here the new thread owns the callable and frees it on return.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

}  // namespace

Thread::Thread() : m_state(std::make_unique<State>()) {}

Thread::~Thread() { Join(INFINITE); }

bool Thread::Start(std::function<void()> body, DWORD* error) {
  if (m_state->handle) {
    if (error) *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  auto* argument = new (std::nothrow) std::function<void()>(std::move(body));
  if (!argument) {
    if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  HANDLE handle = ::CreateThread(nullptr, 0, &RunBody, argument, 0, nullptr);
  if (!handle) {
    // Read before the delete, which could change the last error. No thread took the argument, so
    // it is still ours.
    if (error) *error = ::GetLastError();
    delete argument;
    return false;
  }
  m_state->handle = handle;
  return true;
}

bool Thread::IsStarted() const { return m_state->handle != nullptr; }

bool Thread::Join(DWORD timeoutMs) {
  if (!m_state->handle) return true;
  // A timeout keeps the handle, so Join can be called again.
  if (::WaitForSingleObject(m_state->handle, timeoutMs) != WAIT_OBJECT_0) return false;
  win32::CloseIfHeld(m_state->handle);
  return true;
}

}  // namespace platform
