// Writes the public headers into <folder>/travenor/, made from the
// component's own declarations so that they cannot differ from them:
//
//   types.h            basic types, GUIDs, VARIANT, IUnknown, IDispatch,
//                      IClassFactory, the enumerations, the two records (with
//                      layout checks) and the automation helpers the
//                      component exports (SysAllocString, VariantClear, ...)
//   media_transcoder.h the plain face: IMediaTranscoder, the host's
//                      IMediaTranscoderEvents, Create/FreeMediaTranscoder
//   video_converter.h  the COM faces: the dual interfaces with their IIDs,
//                      the class and library identifiers, the COM exports
//
// With --idl <file> it writes the type library's source instead, for the
// IDL compiler; the Windows build embeds the compiled library in
// Travenor.dll as its TYPELIB resource 1.
//
// Every header compiles as C11 and as C++: C sees each interface as a
// pointer to a table of functions taking the object first, as COM's C
// bindings do; C++ sees abstract classes with the same slots.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "contract/types.h"
#include "converter/automation/records.h"
#include "converter/automation/type_library.h"
#include "converter/face/media_transcoder.h"
#include "converter/interface_list.h"
#include "converter/interfaces.h"

namespace {

struct Param {
  const char* dir;
  const char* type;
  const char* name;
};

struct Op {
  const char* kind;
  const char* dispid;
  const char* name;
  std::vector<Param> params;
};

struct Interface {
  const char* name;
  const char* base;
  std::vector<Op> ops;
  GUID iid;
};

#define TSY_GEN_PARAM(dir, type, name) \
  Param { #dir, #type, #name }
#define TSY_GEN_OP(kind, dispid, name, ...) Op{#kind, #dispid, #name, {TSY_PP_MAP(TSY_GEN_PARAM, __VA_ARGS__)}},
#define TSY_GEN_INTERFACE(name, base, ops, ...) Interface{#name, #base, {ops(TSY_GEN_OP)}, {__VA_ARGS__}},
const std::vector<Interface>& Interfaces() {
  static const std::vector<Interface> list = {TSY_INTERFACE_LIST(TSY_GEN_INTERFACE)};
  return list;
}
#undef TSY_GEN_INTERFACE
#undef TSY_GEN_OP
#undef TSY_GEN_PARAM

const Interface* Find(const std::string& name) {
  for (const Interface& i : Interfaces())
    if (name == i.name) return &i;
  return nullptr;
}

std::string Hex(unsigned long value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*lx", digits, value);
  return buffer;
}

std::string GuidInitializer(const GUID& g) {
  std::string s = "{" + Hex(g.Data1, 8) + ", " + Hex(g.Data2, 4) + ", " + Hex(g.Data3, 4) + ", {";
  for (int i = 0; i < 8; ++i) s += (i ? ", " : "") + Hex(g.Data4[i], 2);
  return s + "}}";
}

std::string OpName(const Op& op) {
  const std::string kind = op.kind;
  if (kind == "PROPGET") return std::string("get_") + op.name;
  if (kind == "PROPPUT") return std::string("put_") + op.name;
  return op.name;
}

std::string Params(const Op& op, const std::string& self) {
  std::string s = "(" + self;
  for (const Param& p : op.params) {
    if (s.size() > 1) s += ", ";
    s += std::string(p.type) + " " + p.name;
  }
  return s + ")";
}

// The operations of an interface as its vtable holds them after IDispatch:
// those of its base (when the base is one of ours), then its own.
void AllOps(const Interface& i, std::vector<const Op*>& out) {
  if (const Interface* base = Find(i.base)) AllOps(*base, out);
  for (const Op& op : i.ops) out.push_back(&op);
}

// "(const char* path)" -> "(IMediaTranscoder* This, const char* path)".
std::string WithThis(const std::string& params, const std::string& self) {
  const std::string inner = params.substr(1, params.size() - 2);
  return "(" + self + (inner.empty() ? "" : ", " + inner) + ")";
}

void Enumeration(std::ostream& out, const char* name, const tsy::EnumMembers& members) {
  out << "enum " << name << " TRAVENOR_ENUM_BASE {\n";
  for (const tsy::EnumMember& m : members) out << "  " << m.name << " = " << m.value << ",\n";
  out << "};\nTRAVENOR_C_TYPEDEF(enum, " << name << ")\n\n";
}

const char* const kGenerated = "// Made by the build from the component's declarations; do not edit.\n";

std::string TypesHeader() {
  std::ostringstream out;
  out << "// Travenor: the types shared by the plain face and the COM faces.\n" << kGenerated;
  out << R"(#ifndef TRAVENOR_TYPES_H
#define TRAVENOR_TYPES_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
#define TRAVENOR_EXTERN_C extern "C"
#define TRAVENOR_ENUM_BASE : int32_t
#define TRAVENOR_C_TYPEDEF(kind, name)
#define TRAVENOR_STATIC_ASSERT(condition, text) static_assert(condition, text)
#define TRAVENOR_GUID(name, ...) inline constexpr GUID name = __VA_ARGS__
#else
#define TRAVENOR_EXTERN_C
#define TRAVENOR_ENUM_BASE
#define TRAVENOR_C_TYPEDEF(kind, name) typedef kind name name;
#define TRAVENOR_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#define TRAVENOR_GUID(name, ...) static const GUID name = __VA_ARGS__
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
typedef int32_t BOOL;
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

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802B)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801D)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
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

// VARENUM.
enum {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_RECORD = 36,
  VT_BYREF = 0x4000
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
    struct {
      void* pvRecord;
      IRecordInfo* pRecInfo;
    } brecVal;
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
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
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
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() {}
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() {}
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() {}
};
#else
#define TRAVENOR_IUNKNOWN_SLOTS(T)                                       \
  HRESULT (*QueryInterface)(T * This, REFIID riid, void** ppvObject); \
  ULONG (*AddRef)(T * This);                                          \
  ULONG (*Release)(T * This);
#define TRAVENOR_IDISPATCH_SLOTS(T)                                                                       \
  TRAVENOR_IUNKNOWN_SLOTS(T)                                                                              \
  HRESULT (*GetTypeInfoCount)(T * This, UINT * pctinfo);                                               \
  HRESULT (*GetTypeInfo)(T * This, UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo);                      \
  HRESULT (*GetIDsOfNames)(T * This, REFIID riid, LPOLESTR * rgszNames, UINT cNames, LCID lcid,        \
                           DISPID * rgDispId);                                                          \
  HRESULT (*Invoke)(T * This, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,                \
                    DISPPARAMS * pDispParams, VARIANT * pVarResult, EXCEPINFO * pExcepInfo, UINT * puArgErr);

typedef struct IUnknownVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IUnknown)
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IDispatchVtbl {
  TRAVENOR_IDISPATCH_SLOTS(IDispatch)
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
typedef struct IClassFactoryVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IClassFactory)
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject);
  HRESULT (*LockServer)(IClassFactory* This, BOOL fLock);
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
  virtual HRESULT RecordInit(void* pvNew) = 0;
  virtual HRESULT RecordClear(void* pvExisting) = 0;
  virtual HRESULT RecordCopy(void* pvExisting, void* pvNew) = 0;
  virtual HRESULT GetGuid(GUID* pguid) = 0;
  virtual HRESULT GetName(BSTR* pbstrName) = 0;
  virtual HRESULT GetSize(ULONG* pcbSize) = 0;
  virtual HRESULT GetTypeInfo(ITypeInfo** ppTypeInfo) = 0;
  virtual HRESULT GetField(void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT GetFieldNoCopy(void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField, void** ppvDataCArray) = 0;
  virtual HRESULT PutField(ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT PutFieldNoCopy(ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT GetFieldNames(ULONG* pcNames, BSTR* rgBstrNames) = 0;
  virtual BOOL IsMatchingType(IRecordInfo* pRecordInfo) = 0;
  virtual void* RecordCreate() = 0;
  virtual HRESULT RecordCreateCopy(void* pvSource, void** ppvDest) = 0;
  virtual HRESULT RecordDestroy(void* pvRecord) = 0;

 protected:
  ~IRecordInfo() {}
};
#else
typedef struct IRecordInfoVtbl {
  TRAVENOR_IUNKNOWN_SLOTS(IRecordInfo)
  HRESULT (*RecordInit)(IRecordInfo* This, void* pvNew);
  HRESULT (*RecordClear)(IRecordInfo* This, void* pvExisting);
  HRESULT (*RecordCopy)(IRecordInfo* This, void* pvExisting, void* pvNew);
  HRESULT (*GetGuid)(IRecordInfo* This, GUID* pguid);
  HRESULT (*GetName)(IRecordInfo* This, BSTR* pbstrName);
  HRESULT (*GetSize)(IRecordInfo* This, ULONG* pcbSize);
  HRESULT (*GetTypeInfo)(IRecordInfo* This, ITypeInfo** ppTypeInfo);
  HRESULT (*GetField)(IRecordInfo* This, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField);
  HRESULT (*GetFieldNoCopy)(IRecordInfo* This, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField,
                            void** ppvDataCArray);
  HRESULT (*PutField)(IRecordInfo* This, ULONG wFlags, void* pvData, LPCOLESTR szFieldName, VARIANT* pvarField);
  HRESULT (*PutFieldNoCopy)(IRecordInfo* This, ULONG wFlags, void* pvData, LPCOLESTR szFieldName,
                            VARIANT* pvarField);
  HRESULT (*GetFieldNames)(IRecordInfo* This, ULONG* pcNames, BSTR* rgBstrNames);
  BOOL (*IsMatchingType)(IRecordInfo* This, IRecordInfo* pRecordInfo);
  void* (*RecordCreate)(IRecordInfo* This);
  HRESULT (*RecordCreateCopy)(IRecordInfo* This, void* pvSource, void** ppvDest);
  HRESULT (*RecordDestroy)(IRecordInfo* This, void* pvRecord);
} IRecordInfoVtbl;
struct IRecordInfo {
  const IRecordInfoVtbl* lpVtbl;
};
#endif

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
  return out.str();
}

std::string MediaTranscoderHeader() {
  std::ostringstream out;
  out << R"(// The plain interface of the Travenor component: CreateMediaTranscoder hands
// out an IMediaTranscoder, FreeMediaTranscoder ends it. Texts are UTF-8; a
// path may take up to 1023 UTF-16 units, a name buffer must hold 100 bytes.
// A conversion started by Save reports to the host's IMediaTranscoderEvents
// on a monitor thread of the component: OnStarted, OnError on a failure,
// OnFinished at the end. Every operation may be called from any thread,
// also from inside the events: Save there starts the next job, which the
// same monitor follows once the event has returned.
)" << kGenerated
      << R"(#ifndef TRAVENOR_MEDIA_TRANSCODER_H
#define TRAVENOR_MEDIA_TRANSCODER_H

#include <travenor/types.h>

#ifdef __cplusplus
// Supplied by the host; called on the monitor thread. Slot 1 is reserved
// and never called.
struct IMediaTranscoderEvents {
)";
#define TSY_PRINT_EVENT_SLOT(name, params, body) out << "  virtual void " #name #params " " #body ";\n";
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_PRINT_EVENT_SLOT)
#undef TSY_PRINT_EVENT_SLOT
  out << R"(
 protected:
  ~IMediaTranscoderEvents() {}
};

// A converter. Not deleted by the host: FreeMediaTranscoder ends it, also
// while a conversion runs (the conversion is then stopped).
struct IMediaTranscoder {
)";
#define TSY_PRINT_FACE_SLOT(result, name, params) out << "  virtual " #result " " #name #params " = 0;\n";
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_PRINT_FACE_SLOT)
#undef TSY_PRINT_FACE_SLOT
  out << R"(
 protected:
  ~IMediaTranscoder() {}
};
#else
typedef struct IMediaTranscoderEvents IMediaTranscoderEvents;
typedef struct IMediaTranscoder IMediaTranscoder;

// Supplied by the host: a pointer to this table first. Slot 1 is reserved
// and never called.
typedef struct IMediaTranscoderEventsVtbl {
)";
#define TSY_PRINT_C_EVENT_SLOT(name, params, body) \
  out << "  void (*" #name ")" << WithThis(#params, "IMediaTranscoderEvents* This") << ";\n";
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_PRINT_C_EVENT_SLOT)
#undef TSY_PRINT_C_EVENT_SLOT
  out << R"(} IMediaTranscoderEventsVtbl;
struct IMediaTranscoderEvents {
  const IMediaTranscoderEventsVtbl* lpVtbl;
};

typedef struct IMediaTranscoderVtbl {
)";
#define TSY_PRINT_C_FACE_SLOT(result, name, params) \
  out << "  " #result " (*" #name ")" << WithThis(#params, "IMediaTranscoder* This") << ";\n";
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_PRINT_C_FACE_SLOT)
#undef TSY_PRINT_C_FACE_SLOT
  out << R"(} IMediaTranscoderVtbl;
struct IMediaTranscoder {
  const IMediaTranscoderVtbl* lpVtbl;
};
#endif

// Entry points of libtravenor.so.
TRAVENOR_EXTERN_C bool CreateMediaTranscoder(IMediaTranscoder** transcoder);
TRAVENOR_EXTERN_C void FreeMediaTranscoder(IMediaTranscoder* transcoder);
typedef bool (*PFN_CreateMediaTranscoder)(IMediaTranscoder** transcoder);
typedef void (*PFN_FreeMediaTranscoder)(IMediaTranscoder* transcoder);

#endif  // TRAVENOR_MEDIA_TRANSCODER_H
)";
  return out.str();
}

std::string VideoConverterHeader() {
  std::ostringstream out;
  out << R"(// The COM faces of the Travenor component: the class CVideoConverter with
// its dual interfaces, made by the class factory that DllGetClassObject
// hands out (or found through the registry once DllRegisterServer ran).
// Every BSTR an operation gives is the caller's, freed with SysFreeString.
)" << kGenerated
      << R"(#ifndef TRAVENOR_VIDEO_CONVERTER_H
#define TRAVENOR_VIDEO_CONVERTER_H

#include <travenor/types.h>

)";
  out << "TRAVENOR_GUID(CLSID_VideoConverter, " << GuidInitializer(GUID{TSY_CLSID_VideoConverter}) << ");\n";
  out << "TRAVENOR_GUID(LIBID_Travenor, " << GuidInitializer(GUID{TSY_LIBID_Travenor}) << ");\n";
  out << "TRAVENOR_GUID(GUID_TTSYVideoStreamOptions, " << GuidInitializer(GUID{TSY_GUID_TTSYVideoStreamOptions})
      << ");\n";
  out << "TRAVENOR_GUID(GUID_TTSYAudioStreamOptions, " << GuidInitializer(GUID{TSY_GUID_TTSYAudioStreamOptions})
      << ");\n";
  for (const Interface& i : Interfaces())
    out << "TRAVENOR_GUID(IID_" << i.name << ", " << GuidInitializer(i.iid) << ");\n";

  out << "\n#ifdef __cplusplus\n";
  for (const Interface& i : Interfaces()) {
    out << "\nstruct " << i.name << " : " << i.base << " {\n";
    for (const Op& op : i.ops) out << "  virtual HRESULT " << OpName(op) << Params(op, "") << " = 0;\n";
    out << "\n protected:\n  ~" << i.name << "() {}\n};\n";
  }
  out << "\n#else\n";
  for (const Interface& i : Interfaces()) {
    const std::string self = std::string(i.name) + "* This";
    out << "\ntypedef struct " << i.name << " " << i.name << ";\n";
    out << "typedef struct " << i.name << "Vtbl {\n  TRAVENOR_IDISPATCH_SLOTS(" << i.name << ")\n";
    std::vector<const Op*> ops;
    AllOps(i, ops);
    for (const Op* op : ops) out << "  HRESULT (*" << OpName(*op) << ")" << Params(*op, self) << ";\n";
    out << "} " << i.name << "Vtbl;\nstruct " << i.name << " {\n  const " << i.name << "Vtbl* lpVtbl;\n};\n";
  }
  out << R"(
#endif

// Entry points of libtravenor.so.
TRAVENOR_EXTERN_C HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TRAVENOR_EXTERN_C HRESULT DllCanUnloadNow(void);
TRAVENOR_EXTERN_C HRESULT DllRegisterServer(void);
TRAVENOR_EXTERN_C HRESULT DllUnregisterServer(void);
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);

#endif  // TRAVENOR_VIDEO_CONVERTER_H
)";
  return out.str();
}

std::string GuidText(const GUID& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

// The type library's texts are ASCII.
std::string Narrow(const char16_t* text) {
  std::string s;
  for (; *text; ++text) s += static_cast<char>(*text);
  return s;
}

std::string IdlParamAttributes(const std::string& dir) {
  if (dir == "OUT") return "[out]";
  if (dir == "INOUT") return "[in, out]";
  if (dir == "RETVAL") return "[out, retval]";
  return "[in]";
}

std::string IdlOperation(const Op& op) {
  const std::string kind = op.kind;
  std::string s = std::string("    [id(") + op.dispid + ")";
  if (kind == "PROPGET") s += ", propget";
  if (kind == "PROPPUT") s += ", propput";
  s += std::string("] HRESULT ") + op.name + "(";
  for (std::size_t n = 0; n < op.params.size(); ++n) {
    const Param& p = op.params[n];
    s += (n ? ", " : "") + IdlParamAttributes(p.dir) + " " + p.type + " " + p.name;
  }
  return s + ");\n";
}

void IdlEnumeration(std::ostream& out, const char* name, const tsy::EnumMembers& members) {
  out << "  typedef enum " << name << " {\n";
  std::size_t n = 0;
  for (const tsy::EnumMember& m : members)
    out << "    " << m.name << " = " << m.value << (++n < members.size() ? ",\n" : "\n");
  out << "  } " << name << ";\n\n";
}

// The library in the component's own terms: every automation type of the
// interfaces is one of LONG, ULONG, INT, double, BSTR, the enumerations and
// the records; IUnknown and IDispatch are those of stdole2.tlb, which the
// library imports, declared here only so that the duals can derive from
// IDispatch.
std::string TypeLibraryIdl() {
  std::ostringstream out;
  out << "// The type library of the Travenor component (Travenor.dll's TYPELIB resource 1).\n" << kGenerated;
  out << R"(
typedef long LONG;
typedef unsigned long ULONG;
typedef int INT;
typedef long HRESULT;
typedef unsigned short OLECHAR;
typedef OLECHAR* BSTR;

[object, local, uuid(00000000-0000-0000-c000-000000000046)]
interface IUnknown
{
  HRESULT QueryInterface();
  ULONG AddRef();
  ULONG Release();
}

[object, local, uuid(00020400-0000-0000-c000-000000000046)]
interface IDispatch : IUnknown
{
  HRESULT GetTypeInfoCount();
  HRESULT GetTypeInfo();
  HRESULT GetIDsOfNames();
  HRESULT Invoke();
}

)";
  out << "[uuid(" << GuidText(GUID{TSY_LIBID_Travenor}) << "), version(" << com::kLibraryMajorVersion << "."
      << com::kLibraryMinorVersion << "), helpstring(\"" << Narrow(com::kLibraryHelpString) << "\")]\n";
  out << "library " << Narrow(com::kLibraryName) << "\n{\n  importlib(\"stdole2.tlb\");\n\n";
#define TSY_IDL_ENUMERATION(name, members) IdlEnumeration(out, #name, tsy::members());
  TSY_ENUMERATION_LIST(TSY_IDL_ENUMERATION)
#undef TSY_IDL_ENUMERATION

#define TSY_IDL_FIELD(type, name) out << "    " #type " " #name ";\n";
#define TSY_IDL_RECORD(name, guid)                                                \
  out << "  typedef [uuid(" << GuidText(GUID{guid}) << ")] struct " #name " {\n"; \
  TSY_RECORD_FIELDS_##name(TSY_IDL_FIELD) out << "  } " #name ";\n\n";
  TSY_RECORD_LIST(TSY_IDL_RECORD)
#undef TSY_IDL_RECORD
#undef TSY_IDL_FIELD

  for (const Interface& i : Interfaces()) {
    out << "  [object, uuid(" << GuidText(i.iid) << "), dual, oleautomation]\n";
    out << "  interface " << i.name << " : " << i.base << "\n  {\n";
    for (const Op& op : i.ops) out << IdlOperation(op);
    out << "  };\n\n";
  }

  out << "  [uuid(" << GuidText(GUID{TSY_CLSID_VideoConverter}) << "), version(" << com::kLibraryMajorVersion << "."
      << com::kLibraryMinorVersion << "), helpstring(\"" << Narrow(com::kClassHelpString) << "\")]\n";
  out << "  coclass " << Narrow(com::kClassName) << "\n  {\n";
  bool first = true;
  for (const Interface& i : Interfaces()) {
    out << "    " << (first ? "[default] " : "") << "interface " << i.name << ";\n";
    first = false;
  }
  out << "  };\n};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--idl") {
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << TypeLibraryIdl();
    return file.good() ? 0 : 1;
  }
  const std::pair<const char*, std::string> headers[] = {
      {"types.h", TypesHeader()},
      {"media_transcoder.h", MediaTranscoderHeader()},
      {"video_converter.h", VideoConverterHeader()},
  };
  if (argc < 2) {
    for (const auto& [name, text] : headers) std::cout << "// ---- travenor/" << name << "\n" << text;
    return 0;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "travenor";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& [name, text] : headers) {
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.good()) return 1;
  }
  return 0;
}
