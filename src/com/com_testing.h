// Helpers for the tests of the COM layer: a registry store of their own,
// variants that clean up after themselves, and a logger whose lines outlive
// the converter that wrote them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "platform/oleauto.h"

namespace comtest {

// Points TSY_REGISTRY at a file in a fresh temporary folder for the life of
// the object, so no test reaches the machine's registry.
class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "com-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_dir = pattern;
    m_file = m_dir / "registry.reg";
    setenv("TSY_REGISTRY", m_file.c_str(), 1);
  }
  ~TempRegistry() {
    unsetenv("TSY_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  const std::filesystem::path& Dir() const { return m_dir; }
  const std::filesystem::path& File() const { return m_file; }

 private:
  std::filesystem::path m_dir;
  std::filesystem::path m_file;
};

// Lines a converter wrote, kept after the converter (and its logger) went.
struct LogSink {
  std::mutex lock;
  std::vector<std::wstring> lines;
  std::size_t Count(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock);
    std::size_t n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
  }
};

class SinkLogger : public logs::CLogger {
 public:
  explicit SinkLogger(std::shared_ptr<LogSink> sink) : m_sink(std::move(sink)) {}
  std::int32_t GetLevel() override { return 6; }
  void Write(const wchar_t*, std::int32_t, const wchar_t* text) override {
    std::lock_guard<std::mutex> guard(m_sink->lock);
    m_sink->lines.emplace_back(text);
  }

 private:
  std::shared_ptr<LogSink> m_sink;
};

// Gives the converter a logger writing into the returned sink.
inline std::shared_ptr<LogSink> InstallSink(CVideoConverter& c) {
  auto sink = std::make_shared<LogSink>();
  delete c.m_pLogger;
  c.m_pLogger = new SinkLogger(sink);
  return sink;
}

// A VARIANT cleared when it goes.
struct Var : VARIANT {
  Var() { VariantInit(this); }
  explicit Var(LONG v) : Var() { vt = VT_I4, lVal = v; }
  explicit Var(double v) : Var() { vt = VT_R8, dblVal = v; }
  explicit Var(const char16_t* s) : Var() { vt = VT_BSTR, bstrVal = SysAllocString(s); }
  ~Var() { VariantClear(this); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Arguments of one Invoke, given first to last (stored last first, as
// DISPPARAMS holds them). Cleared when they go.
class Args {
 public:
  Args() = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (VARIANT& v : m_args) VariantClear(&v);
  }
  Args& Long(LONG v) {
    return Push(VT_I4, [&](VARIANT& x) { x.lVal = v; });
  }
  Args& Double(double v) {
    return Push(VT_R8, [&](VARIANT& x) { x.dblVal = v; });
  }
  Args& Short(SHORT v) {
    return Push(VT_I2, [&](VARIANT& x) { x.iVal = v; });
  }
  Args& Text(const char16_t* s) {
    return Push(VT_BSTR, [&](VARIANT& x) { x.bstrVal = SysAllocString(s); });
  }
  // A record by value: the argument owns a copy made by its record type.
  Args& Record(IRecordInfo* info, const void* record) {
    return Push(VT_RECORD, [&](VARIANT& x) {
      info->RecordCreateCopy(const_cast<void*>(record), &x.brecVal.pvRecord);
      x.brecVal.pRecInfo = info;
    });
  }
  // A record by reference: the caller's.
  Args& RecordRef(IRecordInfo* info, void* record) {
    return Push(VT_BYREF | VT_RECORD, [&](VARIANT& x) {
      x.brecVal.pvRecord = record;
      x.brecVal.pRecInfo = info;
    });
  }
  Args& Ref(VARTYPE vt, void* target) {
    return Push(VT_BYREF | vt, [&](VARIANT& x) { x.byref = target; });
  }
  DISPPARAMS* Params() {
    m_params = {m_args.empty() ? nullptr : m_args.data(), nullptr, static_cast<UINT>(m_args.size()), 0};
    return &m_params;
  }
  // The same arguments as the value of a property put.
  DISPPARAMS* PutParams() {
    Params();
    m_params.rgdispidNamedArgs = &m_put;
    m_params.cNamedArgs = 1;
    return &m_params;
  }

 private:
  template <class F>
  Args& Push(VARTYPE vt, F&& set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    m_args.insert(m_args.begin(), v);
    return *this;
  }
  std::vector<VARIANT> m_args;
  DISPPARAMS m_params{};
  DISPID m_put = DISPID_PROPERTYPUT;
};

inline std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

}  // namespace comtest
