// travenor/types.h: the basic COM and automation types the faces use, the
// component's enumerations and records, and the calls every host needs.
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>

#include "com/public_header/generate.h"
#include "contract/types.h"
#include "converter/automation/records.h"

namespace header {

namespace {

void Enumeration(std::ostream& out, const char* name, const tsy::EnumMembers& members) {
  out << "enum " << name << " TRAVENOR_ENUM_BASE {\n";
  for (const tsy::EnumMember& m : members) out << "  " << m.name << " = " << m.value << ",\n";
  out << "};\nTRAVENOR_C_TYPEDEF(enum, " << name << ")\n\n";
}

}  // namespace

std::string TypesHeader() {
  std::ostringstream out;
  out << "// Travenor: the types shared by the plain face and the COM faces.\n" << kGenerated;
  out << R"(#ifndef TRAVENOR_TYPES_H
#define TRAVENOR_TYPES_H

// The version of the component these headers describe. The component that
// is loaded says its own with TravenorGetVersion; a host built against
// MAJOR works with every component of the same MAJOR and at least MINOR.
#define TRAVENOR_VERSION_MAJOR @MAJOR@
#define TRAVENOR_VERSION_MINOR @MINOR@
#define TRAVENOR_VERSION_PATCH @PATCH@
#define TRAVENOR_VERSION_TEXT "@MAJOR@.@MINOR@.@PATCH@"

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
#define TRAVENOR_EXTERN_C extern "C"
#define TRAVENOR_EXTERN_C_BEGIN extern "C" {
#define TRAVENOR_EXTERN_C_END }
#define TRAVENOR_ENUM_BASE : int32_t
#define TRAVENOR_C_TYPEDEF(kind, name)
#define TRAVENOR_STATIC_ASSERT(condition, text) static_assert(condition, text)
#if __cplusplus >= 201703L
#define TRAVENOR_GUID(name, ...) inline constexpr GUID name = __VA_ARGS__
#else
// Before C++17, without inline variables: one constant per translation unit.
#define TRAVENOR_GUID(name, ...) static const GUID name = __VA_ARGS__
#endif
#else
#define TRAVENOR_EXTERN_C
#define TRAVENOR_EXTERN_C_BEGIN
#define TRAVENOR_EXTERN_C_END
#define TRAVENOR_ENUM_BASE
#define TRAVENOR_C_TYPEDEF(kind, name) typedef kind name name;
#define TRAVENOR_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#define TRAVENOR_GUID(name, ...) static const GUID name = __VA_ARGS__
#endif

// The calling convention of the interfaces' methods and the entry points:
// the system's COM one on 32-bit Windows, the platform's only one elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define TRAVENOR_CALL __stdcall
#else
#define TRAVENOR_CALL
#endif

#ifdef _WIN32
// On Windows the system's own COM and automation declarations serve.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
#else
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
// X11's <X11/Xmd.h> has a BOOL of its own (one byte): after it, or with
// TRAVENOR_NO_BOOL defined, the name is left to it. The declarations here
// use TRAVENOR_BOOL, which is always COM's four-byte BOOL.
typedef int32_t TRAVENOR_BOOL;
#if !defined(XMD_H) && !defined(TRAVENOR_NO_BOOL)
typedef int32_t BOOL;
#endif
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int16_t VARIANT_BOOL;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef uint16_t VARTYPE;
typedef int32_t SCODE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
#ifdef _WIN32
typedef wchar_t OLECHAR;
#else
typedef char16_t OLECHAR;
#endif
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// Each name is left alone where another header defined it already.
#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef S_FALSE
#define S_FALSE ((HRESULT)1)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((HRESULT)0x80004002)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)0x80004003)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#endif
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#endif
#ifndef DISP_E_MEMBERNOTFOUND
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#endif
#ifndef DISP_E_TYPEMISMATCH
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#endif
#ifndef DISP_E_UNKNOWNNAME
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#endif
#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#endif
#ifndef DISP_E_BADPARAMCOUNT
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#endif
#ifndef TYPE_E_ELEMENTNOTFOUND
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802B)
#endif
#ifndef TYPE_E_LIBNOTREGISTERED
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801D)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif
#ifndef VARIANT_TRUE
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#endif
#ifndef VARIANT_FALSE
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#endif

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
#endif
#ifndef IID_DEFINED
#define IID_DEFINED
typedef GUID IID;
#endif
#ifndef CLSID_DEFINED
#define CLSID_DEFINED
typedef GUID CLSID;
#endif
#ifdef __cplusplus
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

#ifdef __cplusplus
struct IUnknown;
struct IDispatch;
struct ITypeInfo;
struct IRecordInfo;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;
typedef struct IRecordInfo IRecordInfo;
#endif

// VARENUM: the VARIANT types (VT_*), each left alone where defined already.
#ifndef VT_EMPTY
#define VT_EMPTY 0
#endif
#ifndef VT_NULL
#define VT_NULL 1
#endif
#ifndef VT_I2
#define VT_I2 2
#endif
#ifndef VT_I4
#define VT_I4 3
#endif
#ifndef VT_R4
#define VT_R4 4
#endif
#ifndef VT_R8
#define VT_R8 5
#endif
#ifndef VT_BSTR
#define VT_BSTR 8
#endif
#ifndef VT_DISPATCH
#define VT_DISPATCH 9
#endif
#ifndef VT_ERROR
#define VT_ERROR 10
#endif
#ifndef VT_BOOL
#define VT_BOOL 11
#endif
#ifndef VT_VARIANT
#define VT_VARIANT 12
#endif
#ifndef VT_UNKNOWN
#define VT_UNKNOWN 13
#endif
#ifndef VT_I1
#define VT_I1 16
#endif
#ifndef VT_UI1
#define VT_UI1 17
#endif
#ifndef VT_UI2
#define VT_UI2 18
#endif
#ifndef VT_UI4
#define VT_UI4 19
#endif
#ifndef VT_I8
#define VT_I8 20
#endif
#ifndef VT_UI8
#define VT_UI8 21
#endif
#ifndef VT_INT
#define VT_INT 22
#endif
#ifndef VT_UINT
#define VT_UINT 23
#endif
#ifndef VT_RECORD
#define VT_RECORD 36
#endif
#ifndef VT_BYREF
#define VT_BYREF 0x4000
#endif
#ifndef VT_DATE
#define VT_DATE 7
#endif
#ifndef VT_CY
#define VT_CY 6
#endif
#ifndef VT_DECIMAL
#define VT_DECIMAL 14
#endif
#ifndef VT_VOID
#define VT_VOID 24
#endif
#ifndef VT_HRESULT
#define VT_HRESULT 25
#endif
#ifndef VT_PTR
#define VT_PTR 26
#endif
#ifndef VT_SAFEARRAY
#define VT_SAFEARRAY 27
#endif
#ifndef VT_CARRAY
#define VT_CARRAY 28
#endif
#ifndef VT_USERDEFINED
#define VT_USERDEFINED 29
#endif
#ifndef VT_LPSTR
#define VT_LPSTR 30
#endif
#ifndef VT_LPWSTR
#define VT_LPWSTR 31
#endif
#ifndef VT_ARRAY
#define VT_ARRAY 0x2000
#endif

// A record in a VARIANT (VT_RECORD): the data and its type.
struct tagTRAVENOR_BRECORD {
  void* pvRecord;
  IRecordInfo* pRecInfo;
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    LONG* plVal;
    double* pdblVal;
    BSTR* pbstrVal;
    struct tagVARIANT* pvarVal;
    void* byref;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    ULONG* pulVal;
    INT* pintVal;
    struct tagTRAVENOR_BRECORD brecVal;
  };
} VARIANT;
typedef VARIANT VARIANTARG;
TRAVENOR_STATIC_ASSERT(sizeof(VARIANT) == (sizeof(void*) == 8 ? 24 : 16), "VARIANT layout");

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments, the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (TRAVENOR_CALL *pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPID_PROPERTYPUT (-3)
#define LOCALE_USER_DEFAULT 0x0400

TRAVENOR_GUID(GUID_NULL, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
TRAVENOR_GUID(IID_NULL, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
TRAVENOR_GUID(IID_IUnknown, {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
TRAVENOR_GUID(IID_IDispatch, {0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
TRAVENOR_GUID(IID_IClassFactory, {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});

#ifdef __cplusplus
#ifndef __IUnknown_INTERFACE_DEFINED__
#define __IUnknown_INTERFACE_DEFINED__
struct IUnknown {
  virtual HRESULT TRAVENOR_CALL QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG TRAVENOR_CALL AddRef() = 0;
  virtual ULONG TRAVENOR_CALL Release() = 0;

 protected:
  ~IUnknown() {}
};
#endif

struct IDispatch : IUnknown {
  virtual HRESULT TRAVENOR_CALL GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT TRAVENOR_CALL GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT TRAVENOR_CALL GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT TRAVENOR_CALL Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() {}
};

struct IClassFactory : IUnknown {
  virtual HRESULT TRAVENOR_CALL CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT TRAVENOR_CALL LockServer(TRAVENOR_BOOL fLock) = 0;

 protected:
  ~IClassFactory() {}
};
#else
#define TRAVENOR_IUNKNOWN_SLOTS(T)                                       \
  HRESULT (TRAVENOR_CALL *QueryInterface)(T * This, REFIID riid, void** ppvObject); \
  ULONG (TRAVENOR_CALL *AddRef)(T * This);                                          \
  ULONG (TRAVENOR_CALL *Release)(T * This);
#define TRAVENOR_IDISPATCH_SLOTS(T)                                                                       \
  TRAVENOR_IUNKNOWN_SLOTS(T)                                                                              \
  HRESULT (TRAVENOR_CALL *GetTypeInfoCount)(T * This, UINT * pctinfo);                                               \
  HRESULT (TRAVENOR_CALL *GetTypeInfo)(T * This, UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo);                      \
  HRESULT (TRAVENOR_CALL *GetIDsOfNames)(T * This, REFIID riid, LPOLESTR * rgszNames, UINT cNames, LCID lcid,        \
                           DISPID * rgDispId);                                                          \
  HRESULT (TRAVENOR_CALL *Invoke)(T * This, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,                \
                    DISPPARAMS * pDispParams, VARIANT * pVarResult, EXCEPINFO * pExcepInfo, UINT * puArgErr);

#ifndef __IUnknown_INTERFACE_DEFINED__
#define __IUnknown_INTERFACE_DEFINED__
typedef struct IUnknownVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IUnknown)
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};
#endif

typedef struct IDispatchVtbl {
  TRAVENOR_IDISPATCH_SLOTS(IDispatch)
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
typedef struct IClassFactoryVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IClassFactory)
  HRESULT (TRAVENOR_CALL *CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject);
  HRESULT (TRAVENOR_CALL *LockServer)(IClassFactory* This, TRAVENOR_BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};
#endif

TRAVENOR_GUID(IID_IRecordInfo, {0x0000002f, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});

// A record type: the stream records travel through IDispatch::Invoke as
// VT_RECORD with one of these (GetRecordInfoFromGuids gives it).
#ifdef __cplusplus
struct IRecordInfo : IUnknown {
  virtual HRESULT TRAVENOR_CALL RecordInit(void* pvNew) = 0;
  virtual HRESULT TRAVENOR_CALL RecordClear(void* pvExisting) = 0;
  virtual HRESULT TRAVENOR_CALL RecordCopy(void* pvExisting, void* pvNew) = 0;
  virtual HRESULT TRAVENOR_CALL GetGuid(GUID* pguid) = 0;
  virtual HRESULT TRAVENOR_CALL GetName(BSTR* pbstrName) = 0;
  virtual HRESULT TRAVENOR_CALL GetSize(ULONG* pcbSize) = 0;
  virtual HRESULT TRAVENOR_CALL GetTypeInfo(ITypeInfo** ppTypeInfo) = 0;
  virtual HRESULT TRAVENOR_CALL GetField(void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TRAVENOR_CALL GetFieldNoCopy(void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField, void** ppvDataCArray) = 0;
  virtual HRESULT TRAVENOR_CALL PutField(ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TRAVENOR_CALL PutFieldNoCopy(ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT TRAVENOR_CALL GetFieldNames(ULONG* pcNames, BSTR* rgBstrNames) = 0;
  virtual TRAVENOR_BOOL TRAVENOR_CALL IsMatchingType(IRecordInfo* pRecordInfo) = 0;
  virtual void* TRAVENOR_CALL RecordCreate() = 0;
  virtual HRESULT TRAVENOR_CALL RecordCreateCopy(void* pvSource, void** ppvDest) = 0;
  virtual HRESULT TRAVENOR_CALL RecordDestroy(void* pvRecord) = 0;

 protected:
  ~IRecordInfo() {}
};
#else
typedef struct IRecordInfoVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IRecordInfo)
  HRESULT (TRAVENOR_CALL *RecordInit)(IRecordInfo* This, void* pvNew);
  HRESULT (TRAVENOR_CALL *RecordClear)(IRecordInfo* This, void* pvExisting);
  HRESULT (TRAVENOR_CALL *RecordCopy)(IRecordInfo* This, void* pvExisting, void* pvNew);
  HRESULT (TRAVENOR_CALL *GetGuid)(IRecordInfo* This, GUID* pguid);
  HRESULT (TRAVENOR_CALL *GetName)(IRecordInfo* This, BSTR* pbstrName);
  HRESULT (TRAVENOR_CALL *GetSize)(IRecordInfo* This, ULONG* pcbSize);
  HRESULT (TRAVENOR_CALL *GetTypeInfo)(IRecordInfo* This, ITypeInfo** ppTypeInfo);
  HRESULT (TRAVENOR_CALL *GetField)(IRecordInfo* This, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField);
  HRESULT (TRAVENOR_CALL *GetFieldNoCopy)(IRecordInfo* This, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField,
                            void** ppvDataCArray);
  HRESULT (TRAVENOR_CALL *PutField)(IRecordInfo* This, ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField);
  HRESULT (TRAVENOR_CALL *PutFieldNoCopy)(IRecordInfo* This, ULONG wFlags, void* pvData, LPCOLESTR szFieldName,
                            VARIANT* pvarField);
  HRESULT (TRAVENOR_CALL *GetFieldNames)(IRecordInfo* This, ULONG* pcNames, BSTR* rgBstrNames);
  TRAVENOR_BOOL (TRAVENOR_CALL *IsMatchingType)(IRecordInfo* This, IRecordInfo* pRecordInfo);
  void* (TRAVENOR_CALL *RecordCreate)(IRecordInfo* This);
  HRESULT (TRAVENOR_CALL *RecordCreateCopy)(IRecordInfo* This, void* pvSource, void** ppvDest);
  HRESULT (TRAVENOR_CALL *RecordDestroy)(IRecordInfo* This, void* pvRecord);
} IRecordInfoVtbl;
struct IRecordInfo {
  const IRecordInfoVtbl* lpVtbl;
};
#endif

)" << LateBindingDeclarations()
      << R"(
// The automation helpers, exported by the component with their Windows
// behaviour. A BSTR is a zero-terminated UTF-16 text with its byte length
// in the four bytes before it; every BSTR the component hands out is freed
// with SysFreeString (SysFreeString(NULL) does nothing).
#ifdef __cplusplus
extern "C" {
#endif
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
void VariantInit(VARIANT* v);
// Also frees what the variant owns: a BSTR, an interface reference, a
// record (with its IRecordInfo reference).
HRESULT VariantClear(VARIANT* v);
// The IRecordInfo of a record of the component's type library (its
// identifier LIBID_Travenor, version 1): TYPE_E_LIBNOTREGISTERED for another
// library or major version, TYPE_E_ELEMENTNOTFOUND for another GUID.
#ifdef __cplusplus
HRESULT GetRecordInfoFromGuids(const GUID& rGuidTypeLib, ULONG uVerMajor, ULONG uVerMinor, LCID lcid,
                               const GUID& rGuidTypeInfo, IRecordInfo** ppRecInfo);
#else
HRESULT GetRecordInfoFromGuids(const GUID* rGuidTypeLib, ULONG uVerMajor, ULONG uVerMinor, LCID lcid,
                               const GUID* rGuidTypeInfo, IRecordInfo** ppRecInfo);
#endif
HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* pTypeInfo, IRecordInfo** ppRecInfo);
#ifdef __cplusplus
}
#endif
#endif  // _WIN32

// ---- What the component says about itself and its codes ----
// Exported by the component (libtravenor.so.1, Travenor.dll). They may be
// called at any time, from any thread, also before any converter exists.
// Every text they give is static: it belongs to the component, stays valid
// while the component is loaded and is never freed by the caller.
TRAVENOR_EXTERN_C_BEGIN
// The version of the loaded component, "MAJOR.MINOR.PATCH"; each non-null
// argument receives its part. Compare with TRAVENOR_VERSION_* to learn
// whether the component is older than the headers a host was built with.
const char* TravenorGetVersion(int* major, int* minor, int* patch);
// The enumerator's name of a converter error code (TTSYConverterErrorCode,
// as GetLastErrorCode, OnError and GetConverterLastError give it), such as
// "TSY_CONVERTER_ERROR_OPEN_FAILED"; NULL for a number that is no code.
const char* TravenorErrorName(int32_t code);
// A one-line English sentence for a converter error code ("the input could
// not be opened as a media file"); never NULL.
const char* TravenorErrorText(int32_t code);
// The symbolic name of an HRESULT the component returns: "S_OK",
// "E_ACCESSDENIED" (0x80070005), "CO_E_CLASSSTRING" (0x800401F3),
// "DISP_E_BADINDEX" (0x8002000B), "DISP_E_NONAMEDARGS" (0x80020007),
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for 0x80070002, ...; NULL for
// one the component never returns.
const char* TravenorResultName(HRESULT result);
// A one-line English sentence for an HRESULT; never NULL.
const char* TravenorResultText(HRESULT result);
typedef const char* (*PFN_TravenorGetVersion)(int* major, int* minor, int* patch);
typedef const char* (*PFN_TravenorErrorName)(int32_t code);
typedef const char* (*PFN_TravenorErrorText)(int32_t code);
typedef const char* (*PFN_TravenorResultName)(HRESULT result);
typedef const char* (*PFN_TravenorResultText)(HRESULT result);
TRAVENOR_EXTERN_C_END

)";
#define TSY_PRINT_ENUMERATION(name, members) Enumeration(out, #name, tsy::members());
  TSY_ENUMERATION_LIST(TSY_PRINT_ENUMERATION)
#undef TSY_PRINT_ENUMERATION

  out << "#pragma pack(push, 8)\n";
#define TSY_PRINT_FIELD(type, name) out << "  " #type " " #name ";\n";
  out << "struct TTSYVideoStreamOptions {\n";
  TSY_RECORD_FIELDS_TTSYVideoStreamOptions(TSY_PRINT_FIELD) out << "};\n";
  out << "TRAVENOR_C_TYPEDEF(struct, TTSYVideoStreamOptions)\n\n";
  out << "struct TTSYAudioStreamOptions {\n";
  TSY_RECORD_FIELDS_TTSYAudioStreamOptions(TSY_PRINT_FIELD) out << "};\n";
  out << "TRAVENOR_C_TYPEDEF(struct, TTSYAudioStreamOptions)\n";
#undef TSY_PRINT_FIELD
  out << "#pragma pack(pop)\n\n";

#define TSY_PRINT_LAYOUT(record, field)                                                                      \
  out << "TRAVENOR_STATIC_ASSERT(offsetof(" #record ", " #field ") == " << offsetof(record, field) << ", \"" \
      << #record " layout\");\n";
#define TSY_PRINT_VIDEO_LAYOUT(type, name) TSY_PRINT_LAYOUT(TTSYVideoStreamOptions, name)
#define TSY_PRINT_AUDIO_LAYOUT(type, name) TSY_PRINT_LAYOUT(TTSYAudioStreamOptions, name)
  out << "TRAVENOR_STATIC_ASSERT(sizeof(TTSYVideoStreamOptions) == " << sizeof(TTSYVideoStreamOptions)
      << ", \"TTSYVideoStreamOptions layout\");\n";
  TSY_RECORD_FIELDS_TTSYVideoStreamOptions(TSY_PRINT_VIDEO_LAYOUT);
  out << "TRAVENOR_STATIC_ASSERT(sizeof(TTSYAudioStreamOptions) == " << sizeof(TTSYAudioStreamOptions)
      << ", \"TTSYAudioStreamOptions layout\");\n";
  TSY_RECORD_FIELDS_TTSYAudioStreamOptions(TSY_PRINT_AUDIO_LAYOUT);
#undef TSY_PRINT_VIDEO_LAYOUT
#undef TSY_PRINT_AUDIO_LAYOUT
#undef TSY_PRINT_LAYOUT

  out << "\n#endif  // TRAVENOR_TYPES_H\n";
  std::string text = out.str();
  const std::pair<const char*, int> parts[] = {
      {"@MAJOR@", TRAVENOR_VERSION_MAJOR}, {"@MINOR@", TRAVENOR_VERSION_MINOR}, {"@PATCH@", TRAVENOR_VERSION_PATCH}};
  for (const auto& [mark, value] : parts)
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 7, std::to_string(value));
  return text;
}

}  // namespace header
