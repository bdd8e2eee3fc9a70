// The component module: its lock count, changed only atomically.
#include "com/module.h"

namespace com {

CTravenorModule& CTravenorModule::Instance() {
  static CTravenorModule module;
  return module;
}

}  // namespace com
