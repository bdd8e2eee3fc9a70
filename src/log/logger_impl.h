// The concrete logger: passes lines to the external logging module. Without
// the module it is a complete, silent logger (level 0).
//
// Created with new by its owner and deleted through CLoggerBase. GetLevel and
// Write may be called from several threads at once; the logger holds no lock.
#pragma once

#include "log/logger.h"
#include "log/logger_module.h"

namespace logger {

class CLoggerImpl : public logs::CLogger {
 public:
  CLoggerImpl();
  // Uses entry points bound elsewhere (tests, tools). InitLogger and
  // FreeLogger are still called, but the caller keeps the module loaded.
  explicit CLoggerImpl(const CLoggerModule& bound);
  ~CLoggerImpl() override;
  CLoggerImpl(const CLoggerImpl&) = delete;
  CLoggerImpl& operator=(const CLoggerImpl&) = delete;

  std::int32_t GetLevel() override;
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override;
  void BeginBurst() override;
  void EndBurst() override;

  bool IsBound() const { return m_module.IsBound(); }

 private:
  CLoggerModule m_module;
  bool m_releaseModule = true;
};

}  // namespace logger
