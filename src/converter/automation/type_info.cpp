/*
 * Turns the static tables of interfaces, records, enumerations and the class into COM type
 * information. Library() builds a CTypeInfo for each table entry on first use and fixes their
 * order; a type's HREFTYPE is its place in that order plus one, so entries may not be moved or
 * removed later. CTypeInfo answers from its table entry and allocates a description block per
 * request, which the caller returns through the matching Release method. The ITypeComp classes
 * find names and give out the same descriptions, and CTypeLib searches the same Library(). The
 * functions at the end lend pointers to these shared objects.
 */
#include "converter/automation/type_info.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "converter/automation/dispatch.h"
#include "converter/interface_list.h"

// The platform the type information describes: pointers of this build's size.
#if defined(_WIN32) && !defined(_WIN64)
static constexpr SYSKIND kSysKind = SYS_WIN32;
#else
// Every build other than 32-bit Windows reports SYS_WIN64, other platforms included.
static constexpr SYSKIND kSysKind = SYS_WIN64;
#endif

namespace com {

namespace {

BSTR AllocText(const char16_t* text) { return SysAllocString(text); }

// Widens one char to one UTF-16 unit, which is right for ASCII only.
BSTR AllocText(const char* ascii) {
  std::u16string wide(ascii, ascii + std::strlen(ascii));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

class CTypeInfo;

// QueryInterface of an object that is IUnknown and `own` only.
HRESULT QueryOne(void* self, REFIID own, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // `self` must arrive already cast to the interface it stands for, because a void* keeps no type
  // to adjust from.
  if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
  *ppv = self;
  // No AddRef is made: the counts of the classes here are constants and free nothing.
  return S_OK;
}

// How an operation is invoked.
INVOKEKIND InvokeKindOf(const Operation& op) {
  // The INVOKEKIND values equal the DISPATCH_ flags (method 1, property get 2, property put 4),
  // which lets CMemberComp::Bind test this result against wFlags.
  return op.kind == OpKind::METHOD ? INVOKE_FUNC : op.kind == OpKind::PROPGET ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT;
}

// Every described type, found by its HREFTYPE (index + 1).
struct Entry {
  // Library() sets exactly one of the four pointers. The code tells the sort of type by the
  // pointer that is set rather than by `kind`, since IDispatch and the duals both use `iface`
  // under different kinds.
  TYPEKIND kind;
  const Interface* iface = nullptr;
  const Record* record = nullptr;
  const Enumeration* enumeration = nullptr;
  const CoClass* coclass = nullptr;
};

// Declared ahead because the classes below look types up in the library that is itself made of
// them.
std::vector<std::unique_ptr<CTypeInfo>>& Library();
ITypeLib* TheTypeLibrary();
UINT IndexOf(const CTypeInfo* info);

// A null pointer gives an empty view. The view borrows the caller's text and must not outlive it.
std::u16string_view View(const OLECHAR* text) {
  if (!text) return {};
  std::size_t n = 0;
  while (text[n]) ++n;
  return {text, n};
}

// Binds the members of one type.
class CMemberComp final : public ITypeComp {
 public:
  // The owner is the CTypeInfo that contains this object, so the reference holds as long as the
  // owner keeps its address.
  explicit CMemberComp(ITypeInfo& owner) : m_owner(owner) {}
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(static_cast<ITypeComp*>(this), IID_ITypeComp, riid, ppv);
  }
  // Constant counts: the object is a member of its CTypeInfo and goes only with it, so these
  // values say nothing about lifetime.
  ULONG TSY_STDCALL AddRef() override { return 2; }
  ULONG TSY_STDCALL Release() override { return 1; }
  HRESULT TSY_STDCALL Bind(LPOLESTR szName, ULONG, WORD wFlags, ITypeInfo** ppTInfo, DESCKIND* pDescKind,
                           BINDPTR* pBindPtr) override;
  // A type has no nested types.
  HRESULT TSY_STDCALL BindType(LPOLESTR szName, ULONG, ITypeInfo** ppTInfo, ITypeComp** ppTComp) override {
    if (!szName || !ppTInfo || !ppTComp) return E_INVALIDARG;
    *ppTInfo = nullptr;
    *ppTComp = nullptr;
    // S_OK with null outputs is how an ITypeComp says that the name was not found; an error code
    // would mean that the lookup itself failed.
    return S_OK;
  }

 private:
  ITypeInfo& m_owner;
};

HREFTYPE HrefOfInterface(const Interface* type);
HREFTYPE HrefOfUserType(const ParamType& type);

// m_comp refers back to this very object, so a CTypeInfo must not be copied or moved. Library()
// holds each one by unique_ptr, so growing the vector leaves them in place.
class CTypeInfo final : public ITypeInfo {
 public:
  explicit CTypeInfo(Entry entry) : m_entry(entry), m_comp(*this) {}

  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(static_cast<ITypeInfo*>(this), IID_ITypeInfo, riid, ppv);
  }
  // The library's type information lives as long as the component.
  ULONG TSY_STDCALL AddRef() override { return 2; }
  ULONG TSY_STDCALL Release() override { return 1; }

  HRESULT TSY_STDCALL GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_POINTER;
    // The braces zero the whole structure, so the branches below set only what differs from zero.
    // ReleaseTypeAttr uses delete, so the block has to come from new.
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (!attr) return E_OUTOFMEMORY;
    attr->lcid = 0;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = m_entry.kind;
    attr->cbAlignment = alignof(void*);
    // Size and alignment of a pointer stand for interfaces and the class; records and enumerations
    // overwrite both.
    attr->cbSizeInstance = sizeof(void*);
    if (const Interface* i = m_entry.iface) {
      attr->guid = i->iid;
      attr->cFuncs = static_cast<WORD>(i->TotalOps());
      attr->cImplTypes = i->base ? 1 : 0;
      // Seven slots precede the first operation, three of IUnknown and four of IDispatch. Ten
      // operations on a 64-bit build give (7 + 10) * 8 = 136 bytes; the IDispatch entry itself has
      // no operations and gives 56.
      attr->cbSizeVft = static_cast<WORD>((7 + i->TotalOps()) * sizeof(void*));
      // Among the interface entries IDispatch alone has no base, so it alone goes without the dual
      // flags.
      if (i->base) attr->wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION;
    } else if (const Record* r = m_entry.record) {
      attr->guid = r->guid;
      attr->cVars = static_cast<WORD>(r->fields.size());
      attr->cbSizeInstance = r->size;
      attr->cbAlignment = r->alignment;
    } else if (const Enumeration* e = m_entry.enumeration) {
      attr->cVars = static_cast<WORD>(e->members.size());
      // Four bytes, in agreement with the VT_I4 constants that GetVarDesc reports.
      attr->cbSizeInstance = sizeof(std::int32_t);
      attr->cbAlignment = alignof(std::int32_t);
    } else if (const CoClass* c = m_entry.coclass) {
      attr->guid = c->clsid;
      attr->cImplTypes = static_cast<WORD>(c->interfaces.size());
      attr->wTypeFlags = TYPEFLAG_FCANCREATE;
      attr->wMajorVerNum = kLibraryMajorVersion;
      attr->wMinorVerNum = kLibraryMinorVersion;
    }
    *ppTypeAttr = attr;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetTypeComp(ITypeComp** ppTComp) override {
    if (!ppTComp) return E_POINTER;
    *ppTComp = &m_comp;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (!ppFuncDesc) return E_POINTER;
    *ppFuncDesc = nullptr;
    const Interface* i = m_entry.iface;
    // TotalOps includes inherited operations, so the index runs over the base's operations first
    // and then over the interface's own.
    if (!i || index >= i->TotalOps()) return TYPE_E_ELEMENTNOTFOUND;
    const Operation& op = i->OpAt(index);
    // One block holds the FUNCDESC and the arrays it points into, so ReleaseFuncDesc frees
    // everything with a single delete.
    auto* block = new (std::nothrow) FuncDescBlock{};
    if (!block) return E_OUTOFMEMORY;
    FUNCDESC& fd = block->desc;
    fd.memid = op.dispid;
    fd.funckind = FUNC_DISPATCH;
    fd.invkind = InvokeKindOf(op);
    fd.callconv = CC_STDCALL;
    fd.cParams = static_cast<SHORT>(op.ArgCount());
    // Byte offset of the operation's slot: index 2 on a 64-bit build gives (7 + 2) * 8 = 72. This
    // is right only while OpAt counts in vtable order.
    fd.oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
    fd.lprgelemdescParam = fd.cParams ? block->params : nullptr;
    // ArgCount leaves out a trailing retval, which is described as the result below. Each
    // parameter gets its own `inner` slot, because a pointer type needs a second TYPEDESC that
    // lives as long as the first.
    for (UINT p = 0; p < op.ArgCount(); ++p) {
      const Param& param = op.params[p];
      Describe(param.type, &block->params[p].tdesc, &block->inner[p]);
      USHORT flags = PARAMFLAG_FIN;
      if (param.dir == ParamDir::OUT) flags = PARAMFLAG_FOUT;
      if (param.dir == ParamDir::INOUT) flags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
      block->params[p].paramdesc.wParamFlags = flags;
    }
    // The dispatch view shows a retval as the function's result. Its pointer is dropped, so a last
    // parameter LONG* marked as retval reads as a function returning LONG.
    if (const Param* ret = op.RetVal()) {
      ParamType value = ret->type;
      value.pointer = false;
      Describe(value, &fd.elemdescFunc.tdesc, &block->inner[kMaxParams]);
    } else {
      fd.elemdescFunc.tdesc.vt = VT_VOID;
    }
    *ppFuncDesc = &block->desc;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetVarDesc(UINT index, VARDESC** ppVarDesc) override {
    if (!ppVarDesc) return E_POINTER;
    *ppVarDesc = nullptr;
    // The unique_ptr frees the block on the early returns for a bad index; release() passes it to
    // the caller only on success.
    auto block = std::unique_ptr<VarDescBlock>(new (std::nothrow) VarDescBlock{});
    if (!block) return E_OUTOFMEMORY;
    VARDESC& vd = block->desc;
    // The member id of a field or constant is simply its index. GetNames reads it back the same
    // way, so the two must change together.
    vd.memid = static_cast<MEMBERID>(index);
    if (const Enumeration* e = m_entry.enumeration) {
      if (index >= e->members.size()) return TYPE_E_ELEMENTNOTFOUND;
      VariantInit(&block->value);
      block->value.vt = VT_I4;
      block->value.lVal = e->members.begin()[index].value;
      // The constant lives inside the block, so the pointer stays valid until ReleaseVarDesc.
      vd.lpvarValue = &block->value;
      vd.elemdescVar.tdesc.vt = VT_I4;
      vd.varkind = VAR_CONST;
    } else if (const Record* r = m_entry.record) {
      if (index >= r->fields.size()) return TYPE_E_ELEMENTNOTFOUND;
      // oInst shares a union with lpvarValue; varkind tells the reader which is meant, the offset
      // for VAR_PERINSTANCE and the value for VAR_CONST.
      vd.oInst = r->fields[index].offset;
      Describe(r->fields[index].type, &vd.elemdescVar.tdesc, &block->inner);
      vd.varkind = VAR_PERINSTANCE;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppVarDesc = &block.release()->desc;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!rgBstrNames || !pcNames) return E_POINTER;
    *pcNames = 0;
    std::vector<const char16_t*> names;
    if (const Interface* i = m_entry.iface) {
      // Stops at the first operation with this id. Where a get and a put share an id, the names
      // come from the one listed first.
      for (std::size_t n = 0; n < i->TotalOps() && names.empty(); ++n) {
        const Operation& op = i->OpAt(n);
        if (op.dispid != memid) continue;
        names.push_back(op.name);
        for (UINT p = 0; p < op.ArgCount(); ++p) names.push_back(op.params[p].name);
      }
    } else if (const Record* r = m_entry.record) {
      if (memid >= 0 && static_cast<std::size_t>(memid) < r->fields.size()) names.push_back(r->fields[memid].name);
    } else if (const Enumeration* e = m_entry.enumeration) {
      // Enumeration names are narrow strings, unlike the rest, so they cannot go through `names`
      // and are widened here.
      if (memid >= 0 && static_cast<std::size_t>(memid) < e->members.size()) {
        rgBstrNames[0] = cMaxNames ? AllocText(e->members.begin()[memid].name) : nullptr;
        *pcNames = cMaxNames ? 1 : 0;
        return S_OK;
      }
    }
    if (names.empty()) return TYPE_E_ELEMENTNOTFOUND;
    // Names beyond cMaxNames are dropped without an error. An operation with three arguments has
    // four names; with cMaxNames 2 the caller gets the operation's name and the first argument's,
    // and *pcNames is 2. The caller frees the strings.
    for (UINT n = 0; n < cMaxNames && n < names.size(); ++n) {
      rgBstrNames[n] = AllocText(names[n]);
      ++*pcNames;
    }
    return S_OK;
  }

  HRESULT TSY_STDCALL GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
    if (!pRefType) return E_POINTER;
    if (const Interface* i = m_entry.iface) {
      // Index -1 asks a dual's dispatch view for its interface view. The library keeps one entry
      // for both, so the answer is the type's own HREFTYPE.
      if (index == static_cast<UINT>(-1) && i->base) {  // the interface view of a dual
        *pRefType = HrefOfInterface(i);
        return S_OK;
      }
      // With single inheritance 0 is the only other valid index, and IDispatch, having no base
      // here, has none.
      if (index != 0 || !i->base) return TYPE_E_ELEMENTNOTFOUND;
      *pRefType = HrefOfInterface(i->base);
      return S_OK;
    }
    if (const CoClass* c = m_entry.coclass) {
      if (index >= c->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
      *pRefType = HrefOfInterface(c->interfaces[index]);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT TSY_STDCALL GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
    if (!pImplTypeFlags) return E_POINTER;
    const CoClass* c = m_entry.coclass;
    // The class's interfaces keep the order of the interface list, so whichever is listed first
    // becomes the default.
    if (!c || index >= c->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    // Only operations get their ids here; fields and constants are looked up by name through
    // GetTypeComp.
    if (m_entry.iface) return FaceIDsOfNames(*m_entry.iface, GUID_NULL, rgszNames, cNames, pMemId);
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT TSY_STDCALL Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    // The IDispatch entry has no base and describes no operations, so it is refused together with
    // records, enumerations and the class.
    if (!m_entry.iface || !m_entry.iface->base) return E_NOTIMPL;
    if (!pvInstance) return E_INVALIDARG;
    // The cast from void* adjusts nothing, so the caller has to pass the object's IDispatch
    // pointer and not that of some other interface.
    return FaceInvoke(*m_entry.iface, static_cast<IDispatch*>(pvInstance), memid, GUID_NULL, wFlags, pDispParams,
                      pVarResult, pExcepInfo, puArgErr);
  }

  HRESULT TSY_STDCALL GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                       BSTR* pBstrHelpFile) override {
    const char16_t* name = nullptr;
    BSTR narrowName = nullptr;
    // MEMBERID_NIL asks about the type itself. The class needs no test of its own, since an entry
    // without the other three pointers has a coclass.
    if (memid == MEMBERID_NIL) {
      name = m_entry.iface         ? m_entry.iface->name
             : m_entry.record      ? m_entry.record->name
             : m_entry.enumeration ? m_entry.enumeration->name
                                   : m_entry.coclass->name;
    } else {
      UINT count = 0;
      // Room for one name yields the member's own name without its parameters. The BSTR belongs to
      // this method until it is handed on or freed.
      if (FAILED(GetNames(memid, &narrowName, 1, &count)) || count == 0) return TYPE_E_ELEMENTNOTFOUND;
    }
    // When the caller wants no name, the string from GetNames has to be freed here or it would
    // leak. For the type itself narrowName is null, which SysFreeString accepts.
    if (pBstrName)
      *pBstrName = narrowName ? narrowName : AllocText(name);
    else
      SysFreeString(narrowName);
    if (pBstrDocString)
      *pBstrDocString = memid != MEMBERID_NIL ? nullptr
                        : m_entry.coclass     ? AllocText(kClassHelpString)
                        : m_entry.record      ? AllocText(RecordHelpString(m_entry.record->name))
                                              : nullptr;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }

  HRESULT TSY_STDCALL GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }

  HRESULT TSY_STDCALL GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    auto& library = Library();
    // HREFTYPE 1 is the first entry, at index 0. The value 0 names no type; HrefOf returns it when
    // nothing matches, and it is turned away here.
    if (hRefType == 0 || hRefType > library.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = library[hRefType - 1].get();
    return S_OK;
  }

  HRESULT TSY_STDCALL AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  HRESULT TSY_STDCALL CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  HRESULT TSY_STDCALL GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT TSY_STDCALL GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (!ppTLib) return E_POINTER;
    *ppTLib = TheTypeLibrary();
    // The same index that CTypeLib::GetTypeInfo takes, without the + 1 of an HREFTYPE.
    if (pIndex) *pIndex = IndexOf(this);
    return S_OK;
  }

  void TSY_STDCALL ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
  // The caller holds the address of `desc`, the block's first member, so the cast gets back the
  // whole allocation. `desc` must stay first in both block types, and only pointers made by
  // GetFuncDesc or GetVarDesc may come back this way.
  void TSY_STDCALL ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { delete reinterpret_cast<FuncDescBlock*>(pFuncDesc); }
  void TSY_STDCALL ReleaseVarDesc(VARDESC* pVarDesc) override { delete reinterpret_cast<VarDescBlock*>(pVarDesc); }

  const Entry& entry() const { return m_entry; }

 private:
  // A FUNCDESC with the storage its pointers point into.
  struct FuncDescBlock {
    FUNCDESC desc;
    ELEMDESC params[kMaxParams];
    // One slot for each parameter and one more, at kMaxParams, for the result.
    TYPEDESC inner[kMaxParams + 1];
  };
  struct VarDescBlock {
    VARDESC desc;
    VARIANT value;
    TYPEDESC inner;
  };

  // A parameter type as a TYPEDESC; a pointer points to `inner`.
  static void Describe(const ParamType& type, TYPEDESC* out, TYPEDESC* inner) {
    // A pointer to a record becomes VT_PTR in `out`, leading to VT_USERDEFINED with the record's
    // HREFTYPE in `inner`. `inner` must therefore live as long as `out`; without a pointer it is
    // left untouched.
    TYPEDESC value{};
    if (type.typeClass == TypeClass::Plain) {
      value.vt = type.vt;
    } else {
      value.vt = VT_USERDEFINED;
      // Resolved on request and not in the constructor: the lookup walks Library(), and calling
      // that while it is still being built would re-enter its own static initialisation.
      value.hreftype = HrefOfUserType(type);
    }
    if (type.pointer) {
      *inner = value;
      out->vt = VT_PTR;
      out->lptdesc = inner;
    } else {
      *out = value;
    }
  }

  Entry m_entry;
  CMemberComp m_comp;
};

HRESULT CMemberComp::Bind(LPOLESTR szName, ULONG, WORD wFlags, ITypeInfo** ppTInfo, DESCKIND* pDescKind,
                          BINDPTR* pBindPtr) {
  // Callers must tell three results apart: an error code, S_OK with DESCKIND_NONE for an unknown
  // name, and S_OK with a description to be released through the type in ppTInfo.
  if (!szName || !ppTInfo || !pDescKind || !pBindPtr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  *pDescKind = DESCKIND_NONE;
  // BINDPTR is a union of pointers, so this clears lpvardesc too.
  pBindPtr->lpfuncdesc = nullptr;
  const std::u16string_view name = View(szName);
  // The cast holds because a CMemberComp is made only as a member of a CTypeInfo, which passes
  // itself as owner.
  const Entry& entry = static_cast<CTypeInfo&>(m_owner).entry();
  // The description the member at n gave, with the type that has it.
  const auto bound = [&](HRESULT hr, DESCKIND kind) {
    // Kind and type are filled in only on success, so a failed description leaves the outputs
    // saying that nothing was bound.
    if (SUCCEEDED(hr)) *pDescKind = kind, *ppTInfo = &m_owner;
    return hr;
  };
  if (const Interface* i = entry.iface) {
    for (std::size_t n = 0; n < i->TotalOps(); ++n) {
      const Operation& op = i->OpAt(n);
      const WORD kind = static_cast<WORD>(InvokeKindOf(op));
      // Flags of 0 accept any kind. With wFlags 4, a property's get (2) is passed over and the
      // search goes on to a put (4) of the same name.
      if (!NamesEqual(op.name, name) || (wFlags && !(wFlags & kind))) continue;
      return bound(m_owner.GetFuncDesc(static_cast<UINT>(n), &pBindPtr->lpfuncdesc), DESCKIND_FUNCDESC);
    }
    return S_OK;
  }
  std::size_t count = 0;
  auto nameAt = [&](std::size_t n) -> bool {
    if (entry.record) return NamesEqual(entry.record->fields[n].name, name);
    const char* ascii = entry.enumeration->members.begin()[n].name;
    return NamesEqual(std::u16string(ascii, ascii + std::strlen(ascii)), name);
  };
  // For the class count stays 0, so nameAt, which expects a record or an enumeration, is not
  // called and the name counts as not found.
  if (entry.record) count = entry.record->fields.size();
  if (entry.enumeration) count = entry.enumeration->members.size();
  for (std::size_t n = 0; n < count; ++n) {
    if (!nameAt(n)) continue;
    return bound(m_owner.GetVarDesc(static_cast<UINT>(n), &pBindPtr->lpvardesc), DESCKIND_VARDESC);
  }
  return S_OK;
}

// The name of a type as the library lists it.
const char16_t* TypeName(const Entry& e) {
  return e.iface ? e.iface->name : e.record ? e.record->name : e.enumeration ? e.enumeration->name : e.coclass->name;
}

// The GUID of a type; enumerations have none.
GUID TypeGuid(const Entry& e) {
  return e.iface ? e.iface->iid : e.record ? e.record->guid : e.coclass ? e.coclass->clsid : GUID_NULL;
}

// The member of `info` named `name`, or MEMBERID_NIL when the type itself
// has that name; false when neither.
bool FindMember(CTypeInfo& info, std::u16string_view name, MEMBERID* memid) {
  if (NamesEqual(TypeName(info.entry()), name)) {
    *memid = MEMBERID_NIL;
    return true;
  }
  ITypeComp* comp = nullptr;
  info.GetTypeComp(&comp);
  // Bind takes a writable, null-terminated string, and a view promises neither, hence the copy.
  std::u16string text(name);
  ITypeInfo* found = nullptr;
  DESCKIND kind = DESCKIND_NONE;
  BINDPTR bound{};
  if (FAILED(comp->Bind(text.data(), 0, 0, &found, &kind, &bound))) return false;
  // The member id of the description found, which is let go.
  const auto take = [&](auto* desc) {
    *memid = desc->memid;
    // The two descriptions sit in blocks of different types, so each needs its own Release method.
    // The id is read before the block goes.
    if constexpr (std::is_same_v<decltype(desc), FUNCDESC*>)
      info.ReleaseFuncDesc(desc);
    else
      info.ReleaseVarDesc(desc);
    return true;
  };
  if (kind == DESCKIND_FUNCDESC) return take(bound.lpfuncdesc);
  if (kind == DESCKIND_VARDESC) return take(bound.lpvardesc);
  return false;
}

// Binds the library's names: type names (BindType) and the constants of
// its enumerations (Bind).
class CLibraryComp final : public ITypeComp {
 public:
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(static_cast<ITypeComp*>(this), IID_ITypeComp, riid, ppv);
  }
  ULONG TSY_STDCALL AddRef() override { return 2; }
  ULONG TSY_STDCALL Release() override { return 1; }
  HRESULT TSY_STDCALL Bind(LPOLESTR szName, ULONG hash, WORD wFlags, ITypeInfo** ppTInfo, DESCKIND* pDescKind,
                           BINDPTR* pBindPtr) override {
    if (!szName || !ppTInfo || !pDescKind || !pBindPtr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    *pDescKind = DESCKIND_NONE;
    pBindPtr->lpfuncdesc = nullptr;
    for (const auto& info : Library()) {
      // Only enumeration constants can be bound without naming their type; operations and fields
      // are reached through their own type's ITypeComp.
      if (!info->entry().enumeration) continue;
      ITypeComp* comp = nullptr;
      info->GetTypeComp(&comp);
      const HRESULT hr = comp->Bind(szName, hash, wFlags, ppTInfo, pDescKind, pBindPtr);
      // A miss is also S_OK, so the DESCKIND decides whether to go on. The first enumeration with
      // the name wins.
      if (FAILED(hr) || *pDescKind != DESCKIND_NONE) return hr;
    }
    return S_OK;
  }
  HRESULT TSY_STDCALL BindType(LPOLESTR szName, ULONG, ITypeInfo** ppTInfo, ITypeComp** ppTComp) override {
    if (!szName || !ppTInfo || !ppTComp) return E_INVALIDARG;
    *ppTInfo = nullptr;
    *ppTComp = nullptr;
    for (const auto& info : Library())
      if (NamesEqual(TypeName(info->entry()), View(szName))) {
        *ppTInfo = info.get();
        return S_OK;
      }
    return S_OK;
  }
};

class CTypeLib final : public ITypeLib {
 public:
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(static_cast<ITypeLib*>(this), IID_ITypeLib, riid, ppv);
  }
  ULONG TSY_STDCALL AddRef() override { return 2; }
  ULONG TSY_STDCALL Release() override { return 1; }

  UINT TSY_STDCALL GetTypeInfoCount() override { return static_cast<UINT>(Library().size()); }
  HRESULT TSY_STDCALL GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= Library().size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = Library()[index].get();
    return S_OK;
  }
  HRESULT TSY_STDCALL GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= Library().size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = Library()[index]->entry().kind;
    return S_OK;
  }
  HRESULT TSY_STDCALL GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
    if (!ppTinfo) return E_INVALIDARG;
    *ppTinfo = nullptr;
    // TypeGuid gives GUID_NULL for an enumeration; without the first test, a search for GUID_NULL
    // would find one.
    for (const auto& info : Library())
      if (!info->entry().enumeration && TypeGuid(info->entry()) == guid) {
        *ppTinfo = info.get();
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT TSY_STDCALL GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    *ppTLibAttr = new (std::nothrow)
        TLIBATTR{GUID{TSY_LIBID_Travenor}, 0, kSysKind, kLibraryMajorVersion, kLibraryMinorVersion, 0};
    return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT TSY_STDCALL GetTypeComp(ITypeComp** ppTComp) override {
    if (!ppTComp) return E_INVALIDARG;
    *ppTComp = &m_comp;
    return S_OK;
  }
  HRESULT TSY_STDCALL GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                       BSTR* pBstrHelpFile) override {
    // Index -1 means the library itself; other indices are answered by the type at that place.
    if (index == -1) {
      if (pBstrName) *pBstrName = AllocText(kLibraryName);
      if (pBstrDocString) *pBstrDocString = AllocText(kLibraryHelpString);
      if (pdwHelpContext) *pdwHelpContext = 0;
      if (pBstrHelpFile) *pBstrHelpFile = nullptr;
      return S_OK;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= Library().size()) return TYPE_E_ELEMENTNOTFOUND;
    return Library()[index]->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
  }
  HRESULT TSY_STDCALL IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    // FindMember sets an id for each hit, but only whether there was one matters here. Type and
    // member names count, parameter names do not.
    MEMBERID memid = MEMBERID_NIL;
    *pfName = false;
    for (const auto& info : Library())
      if (FindMember(*info, View(szNameBuf), &memid)) *pfName = true;
    return S_OK;
  }
  HRESULT TSY_STDCALL FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                               USHORT* pcFound) override {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    USHORT found = 0;
    for (const auto& info : Library()) {
      // *pcFound comes in as the room in both arrays and goes out as the number filled. With room
      // for 2 and three types that know the name, the first two in library order are returned,
      // each with one member id.
      if (found >= *pcFound) break;
      MEMBERID memid = MEMBERID_NIL;
      if (!FindMember(*info, View(szNameBuf), &memid)) continue;
      ppTInfo[found] = info.get();
      rgMemId[found] = memid;
      ++found;
    }
    *pcFound = found;
    return S_OK;
  }
  void TSY_STDCALL ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

 private:
  CLibraryComp m_comp;
};

std::vector<std::unique_ptr<CTypeInfo>>& Library() {
  // Built once on the first call, even when several threads arrive together; if building throws,
  // the next call tries again.
  static std::vector<std::unique_ptr<CTypeInfo>> library = [] {
    std::vector<std::unique_ptr<CTypeInfo>> all;
    all.push_back(std::make_unique<CTypeInfo>(Entry{TKIND_INTERFACE, &DispatchInterface()}));
    for (const Interface* i : DualInterfaces()) all.push_back(std::make_unique<CTypeInfo>(Entry{TKIND_DISPATCH, i}));
    for (const Record& r : Records()) all.push_back(std::make_unique<CTypeInfo>(Entry{TKIND_RECORD, nullptr, &r}));
    for (const Enumeration& e : Enumerations())
      all.push_back(std::make_unique<CTypeInfo>(Entry{TKIND_ENUM, nullptr, nullptr, &e}));
    // The class has to stay last, because GetClassTypeInfo takes the back of the vector.
    all.push_back(std::make_unique<CTypeInfo>(Entry{TKIND_COCLASS, nullptr, nullptr, nullptr, &VideoConverterClass()}));
    return all;
  }();
  return library;
}

ITypeLib* TheTypeLibrary() {
  // Makes the CTypeLib object only; the entries wait for the first call of Library().
  static CTypeLib library;
  return &library;
}

UINT IndexOf(const CTypeInfo* info) {
  auto& library = Library();
  for (std::size_t i = 0; i < library.size(); ++i)
    if (library[i].get() == info) return static_cast<UINT>(i);
  return 0;
}

// Gives the first matching entry's index + 1, or 0. `what` is passed along separately because a
// plain function pointer can carry no captured state.
HREFTYPE HrefOf(bool (*match)(const Entry&, const void*), const void* what) {
  auto& library = Library();
  for (std::size_t i = 0; i < library.size(); ++i)
    if (match(library[i]->entry(), what)) return static_cast<HREFTYPE>(i + 1);
  return 0;
}

HREFTYPE HrefOfInterface(const Interface* type) {
  return HrefOf([](const Entry& e, const void* w) { return e.iface == w; }, type);
}

HREFTYPE HrefOfUserType(const ParamType& type) {
  // An unknown name gives a null pointer, and entries of other sorts hold null as well. Testing
  // e.record first keeps null from matching null, which would give HREFTYPE 1, the IDispatch
  // entry.
  if (type.typeClass == TypeClass::Record)
    return HrefOf([](const Entry& e, const void* w) { return e.record && e.record == w; }, FindRecord(type.name));
  return HrefOf([](const Entry& e, const void* w) { return e.enumeration && e.enumeration == w; },
                FindEnumeration(type.name));
}

}  // namespace

HRESULT GetInterfaceTypeInfo(const Interface& type, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  // The first call builds the library and may run out of memory; no exception may cross a COM
  // boundary, so it becomes an HRESULT.
  try {
    const HREFTYPE href = HrefOfInterface(&type);
    if (!href) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = Library()[href - 1].get();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetRecordTypeInfo(const Record& record, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  try {
    // Records are matched by address, so `record` must be the element of Records() and not a copy
    // of it.
    for (const auto& info : Library())
      if (info->entry().record == &record) {
        *ppTInfo = info.get();
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetTypeLibrary(ITypeLib** ppTLib) {
  if (!ppTLib) return E_POINTER;
  *ppTLib = TheTypeLibrary();
  return S_OK;
}

HRESULT GetClassTypeInfo(ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  try {
    *ppTInfo = Library().back().get();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace com
