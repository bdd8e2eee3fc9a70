#include "log/logger_module.h"

namespace logger {

// No logging module is looked up yet: every logger stays unbound and silent.
bool BindLoggerModule(CLoggerModule& module) {
  module = CLoggerModule{};
  return false;
}

void ReleaseLoggerModule(CLoggerModule& module) { module = CLoggerModule{}; }

}  // namespace logger
