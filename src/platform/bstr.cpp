#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// On Windows the BSTR functions are oleaut32's own.
#ifndef _WIN32
namespace {
// The byte length is stored in the four bytes before the first unit.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix - 2) / 2) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t byteLength = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLength, kPrefix);
  auto* str = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text)
    std::memcpy(str, text, bytes);
  else
    std::memset(str, 0, bytes);
  str[length] = 0;
  return str;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t n;
  std::memcpy(&n, PrefixOf(text), kPrefix);
  return n;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
#endif

namespace platform {

void AssignBstr(BSTR* field, const OLECHAR* value) {
  // Copied up to the terminator, so plain zero-terminated texts are fine too.
  BSTR copy = SysAllocString(value);
  SysFreeString(*field);
  *field = copy;
}

}  // namespace platform
