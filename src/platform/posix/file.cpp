/*
 * Creates, tests and removes files by path; the test follows symbolic links, while removal takes
 * away the link and leaves its target.
 */
#include "platform/file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// "e": close-on-exec.
std::FILE* CreateForWriting(const std::string& path) { return std::fopen(path.c_str(), "wbe"); }

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
