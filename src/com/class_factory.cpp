/*
 * Creates converter objects for COM clients, alone or inside an outer object, and ties their
 * lifetime to the module lock. CreateInstance picks the object kind, runs FinalConstruct and then
 * asks for the wanted interface; if either step fails, the object is destroyed. Both object kinds
 * lock the module in their constructor and unlock it in their destructor. The factory is a static
 * object that locks on its first reference and unlocks on its last.
 */
#include "com/class_factory.h"

#include <new>

#include "com/module.h"

namespace com {

CComVideoConverter::CComVideoConverter() { CTravenorModule::Instance().Lock(); }
CComVideoConverter::~CComVideoConverter() { CTravenorModule::Instance().Unlock(); }

// The converter is allocated before the lock is taken, so a failed allocation leaves no lock
// behind.
CAggregatedVideoConverter::CAggregatedVideoConverter(IUnknown* outer) : m_pContained(new CVideoConverter) {
  m_pContained->m_pOuterUnknown = outer;
  CTravenorModule::Instance().Lock();
}

CAggregatedVideoConverter::~CAggregatedVideoConverter() { CTravenorModule::Instance().Unlock(); }

HRESULT CAggregatedVideoConverter::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // IUnknown is answered by this object and not by the outer one, which gives the outer object a
  // handle on the inner lifetime.
  if (riid == IID_IUnknown) {
    *ppvObject = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return m_pContained->InternalQueryInterface(riid, ppvObject);
}

ULONG CAggregatedVideoConverter::AddRef() { return ++m_nRefCount; }

ULONG CAggregatedVideoConverter::Release() {
  const ULONG n = --m_nRefCount;
  if (n == 0) {
    // The destructor does not touch m_pContained, so the converter has to be destroyed here first.
    m_pContained->Destroy();
    delete this;
  }
  return n;
}

CClassFactory& CClassFactory::Cached() {
  static CClassFactory factory;
  return factory;
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppvObject = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CClassFactory::AddRef() {
  const ULONG n = ++m_nRefCount;
  // Only the step from 0 to 1 locks; further references share that lock.
  if (n == 1) CTravenorModule::Instance().Lock();
  return n;
}

ULONG CClassFactory::Release() {
  const ULONG n = --m_nRefCount;
  if (n == 0) CTravenorModule::Instance().Unlock();
  return n;
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    CTravenorModule::Instance().Lock();
  else
    CTravenorModule::Instance().Unlock();
  return S_OK;
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // An outer object may only ask for the inner object's own IUnknown.
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // Exceptions become HRESULTs here, since they must not cross a COM call.
  try {
    if (!pUnkOuter) {
      auto* object = new CComVideoConverter;
      object->InternalAddRef();  // kept alive while its set-up runs
      HRESULT hr = object->FinalConstruct();
      object->InternalRelease();
      if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppvObject);
      // The set-up reference is already gone, so without a successful QueryInterface nobody holds
      // the object and it is destroyed directly.
      if (hr != S_OK) object->Destroy();
      return hr;
    }
    auto* object = new CAggregatedVideoConverter(pUnkOuter);
    object->AddRef();
    HRESULT hr = object->Contained().FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppvObject);
    object->Release();  // destroys it unless the caller holds it now
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace com
