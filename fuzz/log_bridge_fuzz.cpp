// The libav log bridge's formatting: messages of any text, any length, any
// level and any context name become at most one line each (plus the repeat
// line), cut to the line size, at a level of the logger's range.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text.h"
#include "probe/log_bridge.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class CCheckingLogger : public logs::CLogger {
 public:
  std::int32_t GetLevel() override { return 6; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    Check(tag && std::wcscmp(tag, L"FF") == 0);
    Check(level >= 1 && level <= 6);
    Check(text != nullptr);
    ++lines;
  }
  int lines = 0;
};

// A logging context whose class names it with a text of the input's.
std::string g_name;
const char* ItemName(void*) { return g_name.c_str(); }
const AVClass* ClassOfContext() {
  static const AVClass cls = [] {
    AVClass c{};
    c.class_name = "fuzz";
    c.item_name = ItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
  }();
  return &cls;
}
struct Context {
  const AVClass* cls = ClassOfContext();
} g_context;

void Send(CAVLogBridge& bridge, void* context, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bridge.OnMessage(context, level, fmt, args);
  va_end(args);
}

}  // namespace

// The input: a byte for the level and the context, then the context's name
// and the message, separated by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const int kLevels[] = {AV_LOG_PANIC, AV_LOG_FATAL,   AV_LOG_ERROR, AV_LOG_WARNING,
                                AV_LOG_INFO,  AV_LOG_VERBOSE, AV_LOG_DEBUG, AV_LOG_TRACE};
  const int level = kLevels[data[0] & 7];
  const bool withContext = data[0] & 8;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  g_name = rest.substr(0, split);
  const std::string message = split == std::string::npos ? rest : rest.substr(split + 1);

  auto owned = std::make_unique<CCheckingLogger>();
  CCheckingLogger* logger = owned.get();
  CAVLogBridge bridge(std::move(owned));
  void* context = withContext ? &g_context : nullptr;
  Send(bridge, context, level, "%s", message.c_str());
  Send(bridge, context, level, "%s", message.c_str());  // collapses into the repeat count
  Send(bridge, context, level, "%s|%d|%.3f\n", message.c_str(), static_cast<int>(size), 1.5);
  // The third differs from the first unless both were cut to the line size.
  // Lines of text the logger cannot take (not UTF-8) are left out by it; the
  // first line of a message that is text always arrives, also when it was
  // cut, unless it is empty (as the line before the first is).
  Check(logger->lines <= 3);
  const bool text = platform::Utf8ToWide(g_name) && platform::Utf8ToWide(message.c_str());
  if (text && (withContext || !std::string(message.c_str()).empty())) Check(logger->lines >= 1);
  bridge.ResetRepeatCount();
  return 0;
}
