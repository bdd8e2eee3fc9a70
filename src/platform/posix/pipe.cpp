#include "platform/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

void PipeHandle::Close() {
  if (m_handle != kInvalidNativeHandle) {
    ::close(m_handle);
    m_handle = kInvalidNativeHandle;
  }
}

bool CreatePipe(PipeHandle& readEnd, PipeHandle& writeEnd, DWORD* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = static_cast<DWORD>(errno);
    return false;
  }
  readEnd = PipeHandle(fds[0]);
  writeEnd = PipeHandle(fds[1]);
  return true;
}

// The kernel caps the buffer of a pipe (for an unprivileged user at 1 MiB),
// so a drain thread moves what the writer sends into a buffer of ours, up to
// the capacity asked for. Reads take from that buffer first and then from the
// pipe itself, both under the lock, so no byte is ever on its way between
// the two where a reader could miss it.
struct BufferedPipeReader::State {
  std::mutex lock;
  int readFd = -1;
  int wakeFd = -1;  // wakes the drain thread: space was freed, or stop
  std::size_t capacity = 0;
  std::vector<char> data;
  std::size_t head = 0;
  // What one read takes from the pipe before it joins `data`: reading into
  // `data` itself would first zero the room for each read (64 KiB a time,
  // for a few bytes of a progress line).
  static constexpr std::size_t kChunk = 65536;
  static constexpr std::size_t kTrickle = 4096;
  static constexpr int kRestMs = 5;
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  bool endOfData = false;
  bool stopping = false;
  std::thread drainer;

  std::size_t Pending() const { return data.size() - head; }

  void Wake() {
    const std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
  }

  // Moves what the pipe holds into the buffer, as far as there is room.
  // Called with the lock held; never waits.
  void FillLocked() {
    while (!endOfData && Pending() < capacity) {
      if (head > 0 && head >= data.size() / 2) {
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
      }
      const std::size_t want = std::min<std::size_t>(capacity - Pending(), kChunk);
      const ssize_t got = ::read(readFd, chunk.get(), want);
      if (got > 0) {
        data.insert(data.end(), chunk.get(), chunk.get() + got);
        continue;
      }
      if (got == 0) endOfData = true;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) endOfData = true;
      break;
    }
  }

  void Drain() {
    for (;;) {
      bool wantData;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return;
        wantData = !endOfData && Pending() < capacity;
      }
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {readFd, POLLIN, 0}};
      const int ready = ::poll(fds, wantData ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      if (wantData && fds[1].revents) {
        std::size_t taken = 0;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (stopping) continue;
          const std::size_t before = data.size();
          FillLocked();
          taken = data.size() - before;
        }
        // A writer that sends a trickle (FFmpeg writes its console lines a
        // few bytes at a time, a hundred writes and more a job) would
        // otherwise wake this thread for each write. After a small take it
        // rests a moment, while the pipe holds what comes meanwhile; a
        // stop or freed room ends the rest at once, a reader takes from the
        // pipe itself when the buffer is empty, and a writer sending much
        // is drained without rest.
        if (taken < kTrickle) {
          pollfd wake = {wakeFd, POLLIN, 0};
          while (::poll(&wake, 1, kRestMs) < 0 && errno == EINTR) {
          }
        }
      }
    }
  }
};

BufferedPipeReader::BufferedPipeReader() = default;

BufferedPipeReader::~BufferedPipeReader() { Close(); }

bool BufferedPipeReader::Create(PipeHandle& writeEnd, std::size_t capacity, DWORD* error) {
  Close();
  auto state = std::make_unique<State>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = static_cast<DWORD>(errno);
    return false;
  }
  // Only our end reads without waiting; the writer's end is blocking.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
  state->readFd = fds[0];
  PipeHandle write(fds[1]);
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) {
    if (error) *error = static_cast<DWORD>(errno);
    ::close(state->readFd);
    return false;
  }
  state->capacity = std::max<std::size_t>(capacity, 1);
  State* raw = state.get();
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    state->drainer = std::thread([raw] { raw->Drain(); });
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error) *error = static_cast<DWORD>(e.code().value());
    ::close(state->readFd);
    ::close(state->wakeFd);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_ptr<State> replaced;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    replaced = std::exchange(m_state, std::move(state));
  }
  Stop(std::move(replaced));
  writeEnd = std::move(write);
  return true;
}

bool BufferedPipeReader::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state != nullptr;
}

std::size_t BufferedPipeReader::Read(void* buffer, std::size_t size) {
  std::lock_guard<std::mutex> owner(m_lock);
  if (!m_state || !buffer || size == 0) return 0;
  State& s = *m_state;
  std::lock_guard<std::mutex> guard(s.lock);
  const bool wasFull = s.Pending() >= s.capacity;
  if (s.Pending() == 0) s.FillLocked();
  const std::size_t n = std::min(size, s.Pending());
  if (n > 0) std::memcpy(buffer, s.data.data() + s.head, n);
  s.head += n;
  if (s.head == s.data.size()) {
    s.data.clear();
    s.head = 0;
  }
  if (wasFull && n > 0) s.Wake();
  return n;
}

void BufferedPipeReader::Close() {
  // The first close takes the state; any other finds none.
  std::unique_ptr<State> state;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    state = std::move(m_state);
  }
  Stop(std::move(state));
}

void BufferedPipeReader::Stop(std::unique_ptr<State> state) {
  if (!state) return;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->stopping = true;
  }
  state->Wake();
  state->drainer.join();
  ::close(state->readFd);
  ::close(state->wakeFd);
}

}  // namespace platform
