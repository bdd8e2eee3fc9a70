#include "platform/win32/win32_api.h"
//
#include <algorithm>
#include <limits>

#include "platform/pipe.h"

namespace platform {

void PipeHandle::Close() {
  if (m_handle != kInvalidNativeHandle) {
    ::CloseHandle(m_handle);
    m_handle = kInvalidNativeHandle;
  }
}

namespace {

// Both ends are made without inheritance; Process hands a child duplicates.
bool MakePipe(PipeHandle& readEnd, PipeHandle& writeEnd, DWORD size, DWORD* error) {
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!::CreatePipe(&readHandle, &writeHandle, nullptr, size)) {
    if (error) *error = ::GetLastError();
    return false;
  }
  readEnd = PipeHandle(readHandle);
  writeEnd = PipeHandle(writeHandle);
  return true;
}

}  // namespace

bool CreatePipe(PipeHandle& readEnd, PipeHandle& writeEnd, DWORD* error) {
  readEnd.Close();
  writeEnd.Close();
  return MakePipe(readEnd, writeEnd, 0, error);
}

// The pipe is made with the capacity as its suggested buffer size; the
// system holds that much for the reader before the writer waits. m_lock is
// held around every use of the state, so that a Close on one thread never
// closes the handle under a Read on another (a read never waits: it takes
// only what PeekNamedPipe says is there).
struct BufferedPipeReader::State {
  PipeHandle readEnd;
};

BufferedPipeReader::BufferedPipeReader() = default;

BufferedPipeReader::~BufferedPipeReader() { Close(); }

bool BufferedPipeReader::Create(PipeHandle& writeEnd, std::size_t capacity, DWORD* error) {
  Close();
  writeEnd.Close();
  auto state = std::make_unique<State>();
  const auto size = static_cast<DWORD>(std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
  if (!MakePipe(state->readEnd, writeEnd, size, error)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  m_state = std::move(state);
  return true;
}

bool BufferedPipeReader::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state != nullptr;
}

std::size_t BufferedPipeReader::Read(void* buffer, std::size_t size) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_state || !buffer || size == 0) return 0;
  DWORD waiting = 0;
  if (!::PeekNamedPipe(m_state->readEnd.Get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>({size, waiting, std::numeric_limits<DWORD>::max()}));
  DWORD read = 0;
  if (!::ReadFile(m_state->readEnd.Get(), buffer, want, &read, nullptr)) return 0;
  return read;
}

void BufferedPipeReader::Close() {
  std::unique_ptr<State> state;
  std::lock_guard<std::mutex> guard(m_lock);
  state = std::move(m_state);
}

}  // namespace platform
