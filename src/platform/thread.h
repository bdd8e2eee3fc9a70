// Threads, as CreateThread makes them, with a wait that can time out.
//
// A Thread owns one thread of execution. Destroying it waits for the thread
// to finish, so no thread outlives its owner.
#pragma once

#include <functional>
#include <memory>

#include "platform/types.h"

namespace platform {

class Thread {
 public:
  Thread();
  // Waits without limit for a started thread to finish.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs `body` on a new thread. False when the thread could not be created
  // or one was already started; *error (optional) receives the system error
  // number.
  bool Start(std::function<void()> body, DWORD* error = nullptr);

  bool IsStarted() const;
  // Waits up to `timeoutMs` milliseconds (0xFFFFFFFF: without limit) for the
  // thread to finish; true when it has finished or none was started. A
  // finished thread is released, and the object can start another.
  bool Join(DWORD timeoutMs);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
