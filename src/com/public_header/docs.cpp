// The documentation the public headers carry, one entry per declaration.
#include <cstring>
#include <ostream>
#include <string>

#include "com/public_header/generate.h"

namespace header {

namespace {

struct Entry {
  const char* key;
  const char* text;
};

#include "com/public_header/docs_table.inc"

std::string& Missing() {
  static std::string missing;
  return missing;
}

}  // namespace

const char* Documentation(const std::string& key) {
  for (const Entry& e : kEntries)
    if (key == e.key) return e.text;
  Missing() += key + "\n";
  return nullptr;
}

void Comment(std::ostream& out, const char* text, const char* indent) {
  if (!text) return;
  const char* line = text;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    const std::size_t n = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    out << indent << "//" << (n ? " " : "") << std::string(line, n) << "\n";
    line += n + (end ? 1 : 0);
  }
}

const std::string& MissingDocumentation() { return Missing(); }

}  // namespace header
