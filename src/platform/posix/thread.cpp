/*
 * Runs a body on a std::thread and lets a caller wait for it with a time limit, which
 * std::thread::join lacks. The new thread sets done under the lock once the body returns, and Join
 * waits for that flag before it joins. Start refuses until a Join has returned true.
 */
#include "platform/thread.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

struct Thread::State {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread thread;
};

Thread::Thread() : m_state(std::make_unique<State>()) {}

Thread::~Thread() { Join(0xFFFFFFFFu); }

bool Thread::Start(std::function<void()> body, DWORD* error) {
  if (m_state->thread.joinable()) {
    if (error) *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  m_state->done = false;
  State* state = m_state.get();
  // The thread starts with every signal blocked, so the host's signal
  // handlers keep running on the host's own threads.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the mask is changed around the creation and put
  // back on both paths.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    // The plain pointer stays valid because the destructor joins without limit before State goes.
    m_state->thread = std::thread([state, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> guard(state->lock);
      state->done = true;
      state->finished.notify_all();
    });
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error) *error = static_cast<DWORD>(e.code().value());
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

bool Thread::IsStarted() const { return m_state->thread.joinable(); }

bool Thread::Join(DWORD timeoutMs) {
  if (!m_state->thread.joinable()) return true;
  {
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (timeoutMs == 0xFFFFFFFFu) {
      m_state->finished.wait(guard, [this] { return m_state->done; });
    } else if (!m_state->finished.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                           [this] { return m_state->done; })) {
      // The thread stays joinable after a timeout, so Join can be called again.
      return false;
    }
  }
  m_state->thread.join();
  return true;
}

}  // namespace platform
