// The class factory of CVideoConverter and the kinds of converter object:
//   CComVideoConverter        made for a COM client; holds a module lock
//                             while it lives;
//   CAggregatedVideoConverter made for an outer object that aggregates it;
//                             holds a module lock too;
//   a plain CVideoConverter   made by CreateMediaTranscoder; holds none.
#pragma once

#include <atomic>

#include "converter/video_converter.h"
#include "platform/oleauto.h"

namespace com {

class CComVideoConverter final : public CVideoConverter {
 public:
  CComVideoConverter();
  ~CComVideoConverter() override;
};

// Its own IUnknown decides its lifetime; the converter inside hands every
// IUnknown call of its faces to the outer object.
class CAggregatedVideoConverter final : public IUnknown {
 public:
  explicit CAggregatedVideoConverter(IUnknown* outer);
  ~CAggregatedVideoConverter();
  CAggregatedVideoConverter(const CAggregatedVideoConverter&) = delete;
  CAggregatedVideoConverter& operator=(const CAggregatedVideoConverter&) = delete;

  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG TSY_STDCALL AddRef() override;
  ULONG TSY_STDCALL Release() override;

  CVideoConverter& Contained() { return *m_pContained; }

 private:
  ULONG m_nRefCount = 0;
  CVideoConverter* m_pContained;
};

// The one class factory, cached by the module. References to it lock the
// module while they are held.
class CClassFactory final : public IClassFactory {
 public:
  static CClassFactory& Cached();

  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG TSY_STDCALL AddRef() override;
  ULONG TSY_STDCALL Release() override;
  HRESULT TSY_STDCALL CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  HRESULT TSY_STDCALL LockServer(BOOL fLock) override;

 private:
  CClassFactory() = default;
  std::atomic<ULONG> m_nRefCount{0};
};

}  // namespace com
