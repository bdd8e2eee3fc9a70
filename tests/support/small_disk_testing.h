// A small, nearly full disk for the tests of write failures: a tmpfs mounted
// on a folder of the test. Mounting needs root (and the right to mount);
// without them, a test skips.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testdisk {

class CSmallDisk {
 public:
  // Mounts a tmpfs of `bytes` on `folder` (created), then fills it until
  // about `freeBytes` are left.
  CSmallDisk(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t freeBytes) : m_folder(folder) {
    if (::geteuid() != 0) return;
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
    m_mounted = true;
    std::ofstream fill(folder / "fill", std::ios::binary);
    const std::string block(4096, 'f');
    while (Free() > freeBytes + block.size() && fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  ~CSmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  // Makes the disk read-only; false when it cannot.
  bool MakeReadOnly() {
    return m_mounted && ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  bool Mounted() const { return m_mounted; }
  std::uint64_t Free() const {
    struct statvfs st {};
    if (::statvfs(m_folder.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  const std::filesystem::path& Folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  bool m_mounted = false;
};

}  // namespace testdisk
