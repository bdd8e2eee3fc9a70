// OLE automation: the types IDispatch passes (VARIANT, DISPPARAMS,
// EXCEPINFO), the type-information interface ITypeInfo with the records it
// hands out, and the class-object interfaces IClassFactory and
// IProvideClassInfo. Layouts, numbers and vtable orders are those of
// Windows, with the sizes COM gives the types on a 64-bit platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/types.h"
#include "platform/unknown.h"

using VARTYPE = std::uint16_t;
using SCODE = std::int32_t;
using DATE = double;
using MEMBERID = DISPID;
using HREFTYPE = DWORD;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using CHAR = char;
using FLOAT = float;
using DOUBLE = double;
using PVOID = void*;

struct ITypeLib;
struct ITypeComp;
struct IRecordInfo;
struct tagSAFEARRAY;
using SAFEARRAY = tagSAFEARRAY;

// A currency amount counted in ten-thousandths: int64 = 12345 means 1.2345. Lo comes first to
// match the low half of int64 on little-endian machines.
union CY {
  struct {
    std::uint32_t Lo;
    std::int32_t Hi;
  } s;
  LONGLONG int64;
};

// A 96-bit integer, Hi32 above Lo64, divided by ten to the power `scale` (0 to 28); `sign` is 0x80
// for negative numbers. 12.5 is Lo64 = 125 with scale = 1. wReserved lies where tagVARIANT keeps
// vt.
struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};

// VARENUM.
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  // Flags added to a base type: VT_BYREF | VT_I4 is 0x4003, and masking that with VT_TYPEMASK
  // gives back 3. A switch on the unmasked vt misses the base type.
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

// A tagged union: vt says which inner member is valid. With VT_BYREF that member is a pointer to
// storage owned elsewhere, such as plVal for VT_I4. Set vt together with the value, since
// VariantClear decides what to free by vt.
struct tagVARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        } brecVal;
      };
    };
    // Covers the whole variant, vt included: storing a decimal overwrites the tag, so vt =
    // VT_DECIMAL has to be set afterwards.
    DECIMAL decVal;
  };
};
// With 8-byte pointers, the 8-byte header and the two pointers of brecVal make 24; with 4-byte
// ones, 8 + 8 = 16. Argument arrays are stepped by this size, so caller and callee must agree on
// it.
static_assert(sizeof(VARIANT) == (sizeof(void*) == 8 ? 24 : 16));
static_assert(offsetof(VARIANT, lVal) == 8);

using VARIANTARG = VARIANT;

// The arguments of one Invoke call: for f(a, b, c), rgvarg[0] is c and rgvarg[2] is a. Named
// arguments stand at the front, rgdispidNamedArgs[i] belonging to rgvarg[i], and cArgs includes
// them. A property put names its new value DISPID_PROPERTYPUT.
struct tagDISPPARAMS {
  VARIANTARG* rgvarg;         // arguments, the last one first
  DISPID* rgdispidNamedArgs;  // the DISPIDs of the named arguments
  UINT cArgs;
  UINT cNamedArgs;
};

// Details of a failure reported as DISP_E_EXCEPTION. Either wCode or scode carries the error, the
// other being zero. When pfnDeferredFillIn is set, the caller runs it before reading the strings,
// which the caller then frees.
struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(tagEXCEPINFO*);
  SCODE scode;
};

// Invoke flags.
inline constexpr WORD DISPATCH_METHOD = 0x1;
// These are bits: a caller that cannot tell a method from a property read passes DISPATCH_METHOD |
// DISPATCH_PROPERTYGET, which is 3.
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Dispatch and type-information results.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
// The top bit makes each of these negative as an HRESULT, which is what FAILED tests. Below it
// come the facility and a 16-bit code: 0x80020003 is facility 2 (dispatch), code 3.
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);

// A Windows system error number as an HRESULT.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // Puts the low 16 bits under facility 7 with the failure bit set: error 2 becomes 0x80070002,
  // while 0 stays success. Higher bits are dropped, so do not pass a value that is already an
  // HRESULT.
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

// ---- Type information ----

enum TYPEKIND : std::int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

// The same bits as the DISPATCH_ flags, so invkind can be tested against wFlags with &: a property
// read (2) matches a call flagged 3.
enum INVOKEKIND : std::int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum FUNCKIND : std::int32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
};
enum CALLCONV : std::int32_t { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 };
enum VARKIND : std::int32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

inline constexpr USHORT PARAMFLAG_NONE = 0x0;
// Bits that combine: a result returned through a pointer carries FOUT and FRETVAL, 0x2 | 0x8 =
// 0xA.
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;

struct tagARRAYDESC;

// A type as a chain of descriptions. vt says which union member is valid; for plain types such as
// VT_I4 none is. A pointer to a BSTR is VT_PTR whose lptdesc has vt = VT_BSTR.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;      // VT_PTR, VT_SAFEARRAY
    tagARRAYDESC* lpadesc;  // VT_CARRAY
    // A handle, not a pointer: it is resolved by GetRefTypeInfo on the ITypeInfo that supplied it
    // and has no meaning for another.
    HREFTYPE hreftype;      // VT_USERDEFINED
  };
  VARTYPE vt;
};

struct PARAMDESCEX;

struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};

struct IDLDESC {
  std::uintptr_t dwReserved;
  USHORT wIDLFlags;
};

// A type with its parameter attributes. Both union members are a pointer-sized field followed by a
// USHORT, so wIDLFlags and wParamFlags share the same bytes.
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

// Summary of one type. cFuncs, cVars and cImplTypes bound the indexes for GetFuncDesc, GetVarDesc
// and GetRefTypeOfImplType: with cFuncs = 3, valid indexes are 0 to 2.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

// One function. lprgelemdescParam points to cParams entries in declaration order, the reverse of
// rgvarg in DISPPARAMS; elemdescFunc describes the return value.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  // Counts the optional parameters; -1 marks a variable argument list.
  SHORT cParamsOpt;
  // A byte offset into the vtable, not a slot number: slot 7 with 8-byte pointers is 56.
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

// One variable or constant. Check varkind before touching the union, because an offset and a
// pointer share the storage.
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;          // VAR_PERINSTANCE: offset in the record
    VARIANT* lpvarValue;  // VAR_CONST: the value
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B196B283-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// The slots of the type-information interfaces and IProvideClassInfo, in
// vtable order, each as X(result, name, (parameters)): the declarations here
// and the public header's (written by the header generator) come from these
// lists, so that the two cannot differ.
#define TSY_DECLARE_SLOT(result, name, params) virtual result TSY_STDCALL name params = 0;

// clang-format off
#define TSY_ITYPEINFO_SLOTS(X) \
  X(HRESULT, GetTypeAttr, (TYPEATTR** ppTypeAttr)) \
  X(HRESULT, GetTypeComp, (ITypeComp** ppTComp)) \
  X(HRESULT, GetFuncDesc, (UINT index, FUNCDESC** ppFuncDesc)) \
  X(HRESULT, GetVarDesc, (UINT index, VARDESC** ppVarDesc)) \
  X(HRESULT, GetNames, (MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames)) \
  X(HRESULT, GetRefTypeOfImplType, (UINT index, HREFTYPE* pRefType)) \
  X(HRESULT, GetImplTypeFlags, (UINT index, INT* pImplTypeFlags)) \
  X(HRESULT, GetIDsOfNames, (LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId)) \
  X(HRESULT, Invoke, (void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, \
                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)) \
  X(HRESULT, GetDocumentation, (MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, \
                               BSTR* pBstrHelpFile)) \
  X(HRESULT, GetDllEntry, (MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal)) \
  X(HRESULT, GetRefTypeInfo, (HREFTYPE hRefType, ITypeInfo** ppTInfo)) \
  X(HRESULT, AddressOfMember, (MEMBERID memid, INVOKEKIND invKind, void** ppv)) \
  X(HRESULT, CreateInstance, (IUnknown* pUnkOuter, REFIID riid, void** ppvObj)) \
  X(HRESULT, GetMops, (MEMBERID memid, BSTR* pBstrMops)) \
  X(HRESULT, GetContainingTypeLib, (ITypeLib** ppTLib, UINT* pIndex)) \
  X(void, ReleaseTypeAttr, (TYPEATTR* pTypeAttr)) \
  X(void, ReleaseFuncDesc, (FUNCDESC* pFuncDesc)) \
  X(void, ReleaseVarDesc, (VARDESC* pVarDesc))
// clang-format on

struct ITypeInfo : IUnknown {
  TSY_ITYPEINFO_SLOTS(TSY_DECLARE_SLOT)

 protected:
  // Protected, so that an object cannot be deleted through this interface; its lifetime ends
  // through Release.
  ~ITypeInfo() = default;
};

// {0000002F-0000-0000-C000-000000000046}
inline constexpr IID IID_IRecordInfo = {0x0000002F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020402-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020403-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeComp = {0x00020403, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A record type: makes, copies and frees instances and reads and writes
// their fields by name.
struct IRecordInfo : IUnknown {
  virtual HRESULT TSY_STDCALL RecordInit(PVOID pvNew) = 0;
  virtual HRESULT TSY_STDCALL RecordClear(PVOID pvExisting) = 0;
  virtual HRESULT TSY_STDCALL RecordCopy(PVOID pvExisting, PVOID pvNew) = 0;
  virtual HRESULT TSY_STDCALL GetGuid(GUID* pguid) = 0;
  virtual HRESULT TSY_STDCALL GetName(BSTR* pbstrName) = 0;
  virtual HRESULT TSY_STDCALL GetSize(ULONG* pcbSize) = 0;
  virtual HRESULT TSY_STDCALL GetTypeInfo(ITypeInfo** ppTypeInfo) = 0;
  virtual HRESULT TSY_STDCALL GetField(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TSY_STDCALL GetFieldNoCopy(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField,
                                             PVOID* ppvDataCArray) = 0;
  virtual HRESULT TSY_STDCALL PutField(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TSY_STDCALL PutFieldNoCopy(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TSY_STDCALL GetFieldNames(ULONG* pcNames, BSTR* rgBstrNames) = 0;
  virtual BOOL TSY_STDCALL IsMatchingType(IRecordInfo* pRecordInfo) = 0;
  virtual PVOID TSY_STDCALL RecordCreate() = 0;
  virtual HRESULT TSY_STDCALL RecordCreateCopy(PVOID pvSource, PVOID* ppvDest) = 0;
  virtual HRESULT TSY_STDCALL RecordDestroy(PVOID pvRecord) = 0;

 protected:
  ~IRecordInfo() = default;
};

enum SYSKIND : std::int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

enum DESCKIND : std::int32_t {
  DESCKIND_NONE = 0,
  DESCKIND_FUNCDESC = 1,
  DESCKIND_VARDESC = 2,
  DESCKIND_TYPECOMP = 3,
  DESCKIND_IMPLICITAPPOBJ = 4,
};

union BINDPTR {
  FUNCDESC* lpfuncdesc;
  VARDESC* lpvardesc;
  ITypeComp* lptcomp;
};

// clang-format off
#define TSY_ITYPECOMP_SLOTS(X) \
  X(HRESULT, Bind, (LPOLESTR szName, ULONG lHashVal, WORD wFlags, ITypeInfo** ppTInfo, DESCKIND* pDescKind, \
                   BINDPTR* pBindPtr)) \
  X(HRESULT, BindType, (LPOLESTR szName, ULONG lHashVal, ITypeInfo** ppTInfo, ITypeComp** ppTComp))
// clang-format on

// Binds names to members (of a type) or to types and constants (of a
// library), as compilers of scripting languages ask.
struct ITypeComp : IUnknown {
  TSY_ITYPECOMP_SLOTS(TSY_DECLARE_SLOT)

 protected:
  ~ITypeComp() = default;
};

// clang-format off
#define TSY_ITYPELIB_SLOTS(X) \
  X(UINT, GetTypeInfoCount, ()) \
  X(HRESULT, GetTypeInfo, (UINT index, ITypeInfo** ppTInfo)) \
  X(HRESULT, GetTypeInfoType, (UINT index, TYPEKIND* pTKind)) \
  X(HRESULT, GetTypeInfoOfGuid, (REFIID guid, ITypeInfo** ppTinfo)) \
  X(HRESULT, GetLibAttr, (TLIBATTR** ppTLibAttr)) \
  X(HRESULT, GetTypeComp, (ITypeComp** ppTComp)) \
  X(HRESULT, GetDocumentation, (INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, \
                               BSTR* pBstrHelpFile)) \
  X(HRESULT, IsName, (LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName)) \
  X(HRESULT, FindName, (LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound)) \
  X(void, ReleaseTLibAttr, (TLIBATTR* pTLibAttr))
// clang-format on

struct ITypeLib : IUnknown {
  TSY_ITYPELIB_SLOTS(TSY_DECLARE_SLOT)

 protected:
  ~ITypeLib() = default;
};

// The record types of the component's type library: found by the library's
// identifier and version and the record's GUID, or from its type
// information. TYPE_E_LIBNOTREGISTERED for another library or major
// version, TYPE_E_ELEMENTNOTFOUND for a GUID that is no record of it.
extern "C" TSY_AUTOMATION_EXPORT HRESULT GetRecordInfoFromGuids(REFGUID rGuidTypeLib, ULONG uVerMajor, ULONG uVerMinor,
                                                                LCID lcid, REFGUID rGuidTypeInfo,
                                                                IRecordInfo** ppRecInfo);
extern "C" TSY_AUTOMATION_EXPORT HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* pTypeInfo, IRecordInfo** ppRecInfo);

struct IClassFactory : IUnknown {
  virtual HRESULT TSY_STDCALL CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT TSY_STDCALL LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// clang-format off
#define TSY_IPROVIDECLASSINFO_SLOTS(X) \
  X(HRESULT, GetClassInfo, (ITypeInfo** ppTI))
// clang-format on

struct IProvideClassInfo : IUnknown {
  TSY_IPROVIDECLASSINFO_SLOTS(TSY_DECLARE_SLOT)

 protected:
  ~IProvideClassInfo() = default;
};

// ---- VARIANT helpers ----

// Makes `v` empty without looking at what it held.
extern "C" TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT void VariantInit(VARIANT* v);
// Frees what `v` owns (a BSTR, an interface reference) and makes it empty.
// By-reference variants own nothing.
extern "C" TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then makes it a copy of `src` (a new BSTR, an added
// reference).
TRAVENOR_SYSTEM_FUNCTION HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
