/*
 * Picks a folder, appends the prefix and a name pattern, and has mkostemps create the file under a
 * name not yet taken.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string TempFolder() {
  const char* dir = secure_getenv("TMPDIR");
  return dir && *dir == '/' ? dir : "/tmp";
}

std::optional<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string path = folder.empty() ? TempFolder() : folder;
  if (path.back() != '/') path += '/';
  path += prefix + "XXXXXX.tmp";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // The 4 is the length of ".tmp", which follows the six X that mkostemps overwrites in the
  // buffer.
  const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return std::string(name.data());
}

}  // namespace platform
