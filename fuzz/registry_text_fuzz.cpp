// The registry file's reader and writer: whatever the reader accepts, the
// writer writes in a form the reader reads back as the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/posix/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::registry_text::Parse;
  using platform::registry_text::Serialize;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = Parse(text);
  if (!first) return 0;
  const auto written = Serialize(*first);
  if (!written) std::abort();
  const auto second = Parse(*written);
  if (!second || *second != *first) std::abort();
  // Writing is stable from then on.
  if (Serialize(*second) != written) std::abort();
  return 0;
}
