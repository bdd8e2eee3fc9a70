// The binding of the external logging module: its handle and its six entry
// points. The binding is either empty (all null) or complete (all set).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace logger {

extern "C" {
using GetLoggerLevelFn = std::int32_t (*)();
using IsLoggerLevelEnabledFn = std::uint8_t (*)(std::int32_t level);
using IsLoggerStartedFn = std::uint8_t (*)();
using InitLoggerFn = std::int32_t (*)();
using FreeLoggerFn = std::int32_t (*)();
// level, tag, text, reserved (always 0).
using WriteLoggerLineFn = void (*)(std::int32_t level, const wchar_t* tag, const wchar_t* text, std::int32_t reserved);
// Optional: the calling thread's records between the two are written together.
using BeginLoggerBurstFn = void (*)();
using EndLoggerBurstFn = void (*)();
}

struct CLoggerModule {
  void* hModule = nullptr;
  GetLoggerLevelFn GetLoggerLevel = nullptr;
  IsLoggerLevelEnabledFn IsLoggerLevelEnabled = nullptr;
  IsLoggerStartedFn IsLoggerStarted = nullptr;
  InitLoggerFn InitLogger = nullptr;
  FreeLoggerFn FreeLogger = nullptr;
  WriteLoggerLineFn WriteLoggerLine = nullptr;
  // Both or neither; a module without them is bound all the same.
  BeginLoggerBurstFn BeginLoggerBurst = nullptr;
  EndLoggerBurstFn EndLoggerBurst = nullptr;

  bool IsBound() const { return hModule != nullptr; }

  // Loads the module at `path` and takes all six entry points, or none (the
  // two optional ones when the module has both):
  // answers ERROR_SUCCESS when bound, else ERROR_INVALID_PARAMETER (null
  // path), ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND with the binding left
  // empty and the module released again. A bound binding stays as it is.
  DWORD Bind(const wchar_t* path);
  // Releases the module and empties the binding.
  void Unbind();
};

// Finds the logging module and binds its entry points into `module`. On any
// failure the binding is left empty and false is returned; nothing is
// reported, logging simply stays off.
bool BindLoggerModule(CLoggerModule& module);

// Releases a binding made by BindLoggerModule and empties it.
void ReleaseLoggerModule(CLoggerModule& module);

}  // namespace logger
