/*
 * Forwards level queries, lines and bursts to the entry points of a bound module. hModule gates
 * each of those calls, so an unbound logger answers level 0 and drops its lines.
 */
#include "log/logger_impl.h"

namespace logger {

CLoggerImpl::CLoggerImpl() {
  if (BindLoggerModule(m_module) && m_module.hModule) m_module.InitLogger();
}

CLoggerImpl::CLoggerImpl(const CLoggerModule& bound) : m_module(bound), m_releaseModule(false) {
  if (m_module.hModule) m_module.InitLogger();
}

CLoggerImpl::~CLoggerImpl() {
  // FreeLogger comes first because the release below may unload the module's code and clears the
  // pointers.
  if (m_module.hModule) m_module.FreeLogger();
  if (m_releaseModule)
    ReleaseLoggerModule(m_module);
  else
    m_module = CLoggerModule{};
}

std::int32_t CLoggerImpl::GetLevel() { return m_module.hModule ? m_module.GetLoggerLevel() : 0; }

void CLoggerImpl::Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) {
  if (m_module.hModule && m_module.IsLoggerStarted()) m_module.WriteLoggerLine(level, tag, text, 0);
}

void CLoggerImpl::BeginBurst() {
  if (m_module.hModule && m_module.BeginLoggerBurst) m_module.BeginLoggerBurst();
}

void CLoggerImpl::EndBurst() {
  if (m_module.hModule && m_module.EndLoggerBurst) m_module.EndLoggerBurst();
}

}  // namespace logger
