// Anonymous pipes, as CreatePipe makes them.
//
// PipeHandle owns one end of a pipe and closes it when it goes. Ends are
// never inherited by a child process, except when handed to
// platform::Process as one of the child's standard handles.
//
// BufferedPipeReader is the reading end of an output pipe that holds up to a
// given number of bytes for its reader without blocking the writer, whatever
// the system's own limit on pipe buffers is: a pipe with a suggested buffer
// size. Its reads never wait. Its operations may be called from several
// threads at once; closing it is idempotent (a second Close, also one that
// runs at the same time as the first, does nothing).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/types.h"

namespace platform {

// The system's handle of an open file or pipe end.
#ifdef _WIN32
using NativeHandle = void*;
inline const NativeHandle kInvalidNativeHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kInvalidNativeHandle = -1;
#endif

class PipeHandle {
 public:
  PipeHandle() = default;
  explicit PipeHandle(NativeHandle handle) : m_handle(handle) {}
  ~PipeHandle() { Close(); }
  PipeHandle(PipeHandle&& other) noexcept : m_handle(other.Release()) {}
  PipeHandle& operator=(PipeHandle&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = other.Release();
    }
    return *this;
  }
  PipeHandle(const PipeHandle&) = delete;
  PipeHandle& operator=(const PipeHandle&) = delete;

  bool IsValid() const { return m_handle != kInvalidNativeHandle; }
  explicit operator bool() const { return IsValid(); }
  NativeHandle Get() const { return m_handle; }
  // Gives up ownership without closing.
  NativeHandle Release() {
    const NativeHandle handle = m_handle;
    m_handle = kInvalidNativeHandle;
    return handle;
  }
  // Closes the handle held, if any (this platform's part).
  void Close();

 private:
  NativeHandle m_handle = kInvalidNativeHandle;
};

// Creates a pipe with the system's default buffer size. On failure both ends
// stay empty and *error (optional) receives the system error number.
bool CreatePipe(PipeHandle& readEnd, PipeHandle& writeEnd, DWORD* error = nullptr);

class BufferedPipeReader {
 public:
  BufferedPipeReader();
  // Closes the pipe.
  ~BufferedPipeReader();
  BufferedPipeReader(const BufferedPipeReader&) = delete;
  BufferedPipeReader& operator=(const BufferedPipeReader&) = delete;

  // Creates the pipe: this object becomes its reading end and `writeEnd` its
  // writing end. Up to `capacity` bytes written into it wait for Read without
  // blocking the writer. An open reader is closed first. On failure nothing
  // is open and *error (optional) receives the system error number.
  bool Create(PipeHandle& writeEnd, std::size_t capacity, DWORD* error = nullptr);

  bool IsOpen() const;
  // Copies up to `size` bytes that are waiting into `buffer` and gives their
  // number; 0 when nothing waits or the reader is closed. Never waits.
  std::size_t Read(void* buffer, std::size_t size);
  // Closes the reading end; what was still waiting is dropped.
  void Close();

 private:
  struct State;
  // Ends the drain thread of `state` and closes its descriptors.
  static void Stop(std::unique_ptr<State> state);
  // Guards m_state: taken around each use of it, never while waiting.
  mutable std::mutex m_lock;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
