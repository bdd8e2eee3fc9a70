#include "converter/automation/record_info.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "converter/automation/dispatch_args.h"
#include "converter/automation/type_info.h"
#include "converter/interfaces.h"

namespace com {

namespace {

std::u16string_view View(LPCOLESTR text) {
  if (!text) return {};
  std::size_t n = 0;
  while (text[n]) ++n;
  return {text, n};
}

class CRecordInfo final : public IRecordInfo {
 public:
  explicit CRecordInfo(const Record& record) : m_record(record) {}

  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IRecordInfo) return E_NOINTERFACE;
    *ppv = static_cast<IRecordInfo*>(this);
    return S_OK;
  }
  ULONG TSY_STDCALL AddRef() override { return 2; }
  ULONG TSY_STDCALL Release() override { return 1; }

  HRESULT TSY_STDCALL RecordInit(PVOID pvNew) override {
    if (!pvNew) return E_INVALIDARG;
    std::memset(pvNew, 0, m_record.size);
    return S_OK;
  }
  HRESULT TSY_STDCALL RecordClear(PVOID pvExisting) override { return pvExisting ? S_OK : E_INVALIDARG; }
  HRESULT TSY_STDCALL RecordCopy(PVOID pvExisting, PVOID pvNew) override {
    if (!pvExisting || !pvNew) return E_INVALIDARG;
    std::memmove(pvNew, pvExisting, m_record.size);
    return S_OK;
  }
  HRESULT TSY_STDCALL GetGuid(GUID* pguid) override {
    if (!pguid) return E_INVALIDARG;
    *pguid = m_record.guid;
    return S_OK;
  }
  HRESULT TSY_STDCALL GetName(BSTR* pbstrName) override {
    if (!pbstrName) return E_INVALIDARG;
    *pbstrName = SysAllocString(m_record.name);
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT TSY_STDCALL GetSize(ULONG* pcbSize) override {
    if (!pcbSize) return E_INVALIDARG;
    *pcbSize = m_record.size;
    return S_OK;
  }
  HRESULT TSY_STDCALL GetTypeInfo(ITypeInfo** ppTypeInfo) override { return GetRecordTypeInfo(m_record, ppTypeInfo); }

  HRESULT TSY_STDCALL GetField(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) override {
    if (!pvData || !szFieldName || !pvarField) return E_INVALIDARG;
    const RecordField* field = Field(szFieldName);
    if (!field) return TYPE_E_ELEMENTNOTFOUND;
    VariantClear(pvarField);
    const char* at = static_cast<const char*>(pvData) + field->offset;
    if (field->type.vt == VT_R8) {
      pvarField->vt = VT_R8;
      std::memcpy(&pvarField->dblVal, at, sizeof(double));
    } else {
      pvarField->vt = VT_I4;
      std::memcpy(&pvarField->lVal, at, sizeof(LONG));
    }
    return S_OK;
  }
  HRESULT TSY_STDCALL GetFieldNoCopy(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField,
                                     PVOID* ppvDataCArray) override {
    if (!pvData || !szFieldName || !pvarField || !ppvDataCArray) return E_INVALIDARG;
    const RecordField* field = Field(szFieldName);
    if (!field) return TYPE_E_ELEMENTNOTFOUND;
    VariantClear(pvarField);
    pvarField->vt = VT_BYREF | (field->type.vt == VT_R8 ? VT_R8 : VT_I4);
    pvarField->byref = static_cast<char*>(pvData) + field->offset;
    *ppvDataCArray = nullptr;
    return S_OK;
  }
  HRESULT TSY_STDCALL PutField(ULONG, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) override {
    if (!pvData || !szFieldName || !pvarField) return E_INVALIDARG;
    const RecordField* field = Field(szFieldName);
    if (!field) return TYPE_E_ELEMENTNOTFOUND;
    char* at = static_cast<char*>(pvData) + field->offset;
    const VARIANT& v = dispatch::Deref(*pvarField);
    if (field->type.vt == VT_R8) {
      double d = 0;
      if (!dispatch::ReadDouble(v, &d)) return DISP_E_TYPEMISMATCH;
      std::memcpy(at, &d, sizeof d);
      return S_OK;
    }
    LONG n = 0;
    const HRESULT hr = dispatch::ReadIn(v, n);
    if (FAILED(hr)) return hr;
    std::memcpy(at, &n, sizeof n);
    return S_OK;
  }
  HRESULT TSY_STDCALL PutFieldNoCopy(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) override {
    return PutField(wFlags, pvData, szFieldName, pvarField);  // the fields hold no references
  }
  HRESULT TSY_STDCALL GetFieldNames(ULONG* pcNames, BSTR* rgBstrNames) override {
    if (!pcNames) return E_INVALIDARG;
    const ULONG total = static_cast<ULONG>(m_record.fields.size());
    if (!rgBstrNames) {
      *pcNames = total;
      return S_OK;
    }
    const ULONG n = *pcNames < total ? *pcNames : total;
    for (ULONG i = 0; i < n; ++i) rgBstrNames[i] = SysAllocString(m_record.fields[i].name);
    *pcNames = n;
    return S_OK;
  }
  BOOL TSY_STDCALL IsMatchingType(IRecordInfo* pRecordInfo) override {
    GUID other{};
    return pRecordInfo && SUCCEEDED(pRecordInfo->GetGuid(&other)) && other == m_record.guid;
  }
  PVOID TSY_STDCALL RecordCreate() override { return std::calloc(1, m_record.size); }
  HRESULT TSY_STDCALL RecordCreateCopy(PVOID pvSource, PVOID* ppvDest) override {
    if (!pvSource || !ppvDest) return E_INVALIDARG;
    *ppvDest = std::malloc(m_record.size);
    if (!*ppvDest) return E_OUTOFMEMORY;
    std::memcpy(*ppvDest, pvSource, m_record.size);
    return S_OK;
  }
  HRESULT TSY_STDCALL RecordDestroy(PVOID pvRecord) override {
    std::free(pvRecord);
    return S_OK;
  }

 private:
  const RecordField* Field(LPCOLESTR name) const {
    for (const RecordField& f : m_record.fields)
      if (NamesEqual(f.name, View(name))) return &f;
    return nullptr;
  }

  const Record& m_record;
};

}  // namespace

IRecordInfo* RecordInfoOf(const Record& record) {
  static const std::vector<std::unique_ptr<CRecordInfo>> infos = [] {
    std::vector<std::unique_ptr<CRecordInfo>> all;
    for (const Record& r : Records()) all.push_back(std::make_unique<CRecordInfo>(r));
    return all;
  }();
  for (std::size_t i = 0; i < Records().size(); ++i)
    if (&Records()[i] == &record) return infos[i].get();
  return nullptr;
}

namespace dispatch {

TSY_CALLS_HOST_OBJECTS HRESULT ReadRecord(const VARIANT& v, const Record& record, void* out) {
  if ((v.vt & ~VT_BYREF) != VT_RECORD || !v.brecVal.pvRecord || !v.brecVal.pRecInfo) return DISP_E_TYPEMISMATCH;
  GUID guid{};
  if (FAILED(v.brecVal.pRecInfo->GetGuid(&guid)) || guid != record.guid) return DISP_E_TYPEMISMATCH;
  std::memcpy(out, v.brecVal.pvRecord, record.size);
  return S_OK;
}

void SetRecord(VARIANT* v, const Record& record, const void* value) {
  IRecordInfo* info = RecordInfoOf(record);
  void* copy = nullptr;
  VariantInit(v);
  if (!info || FAILED(info->RecordCreateCopy(const_cast<void*>(value), &copy))) return;
  v->vt = VT_RECORD;
  v->brecVal.pvRecord = copy;
  v->brecVal.pRecInfo = info;
  info->AddRef();
}

}  // namespace dispatch

}  // namespace com

HRESULT GetRecordInfoFromGuids(REFGUID rGuidTypeLib, ULONG uVerMajor, ULONG, LCID, REFGUID rGuidTypeInfo,
                               IRecordInfo** ppRecInfo) {
  if (!ppRecInfo) return E_INVALIDARG;
  *ppRecInfo = nullptr;
  try {
    if (rGuidTypeLib != LIBID_Travenor || uVerMajor != com::kLibraryMajorVersion) return TYPE_E_LIBNOTREGISTERED;
    for (const com::Record& r : com::Records()) {
      if (r.guid != rGuidTypeInfo) continue;
      *ppRecInfo = com::RecordInfoOf(r);
      (*ppRecInfo)->AddRef();
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* pTypeInfo, IRecordInfo** ppRecInfo) {
  if (!pTypeInfo || !ppRecInfo) return E_INVALIDARG;
  *ppRecInfo = nullptr;
  TYPEATTR* attr = nullptr;
  HRESULT hr = pTypeInfo->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  const GUID guid = attr->guid;
  const bool record = attr->typekind == TKIND_RECORD;
  pTypeInfo->ReleaseTypeAttr(attr);
  if (!record) return E_INVALIDARG;
  return GetRecordInfoFromGuids(LIBID_Travenor, com::kLibraryMajorVersion, com::kLibraryMinorVersion, 0, guid,
                                ppRecInfo);
}
