// The part of travenor/types.h a late-binding host needs beyond IDispatch:
// the type information the component hands out (ITypeInfo with its
// descriptions, ITypeComp, the library's ITypeLib) and IProvideClassInfo.
// Each interface is one table, written out both as a C++ abstract class and
// as a C table of functions taking the object first.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "com/public_header/generate.h"
#include "platform/oleauto.h"

namespace header {

namespace {

struct Method {
  const char* result;
  const char* name;
  const char* params;  // without the object
};

struct SystemInterface {
  const char* name;
  const char* iid;
  std::vector<Method> methods;
};

const std::vector<SystemInterface>& SystemInterfaces() {
  static const std::vector<SystemInterface> list = {
      {"ITypeInfo",
       "{0x00020401, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}",
       {
           {"HRESULT", "GetTypeAttr", "TYPEATTR** ppTypeAttr"},
           {"HRESULT", "GetTypeComp", "ITypeComp** ppTComp"},
           {"HRESULT", "GetFuncDesc", "UINT index, FUNCDESC** ppFuncDesc"},
           {"HRESULT", "GetVarDesc", "UINT index, VARDESC** ppVarDesc"},
           {"HRESULT", "GetNames", "MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames"},
           {"HRESULT", "GetRefTypeOfImplType", "UINT index, HREFTYPE* pRefType"},
           {"HRESULT", "GetImplTypeFlags", "UINT index, INT* pImplTypeFlags"},
           {"HRESULT", "GetIDsOfNames", "LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId"},
           {"HRESULT", "Invoke",
            "void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, "
            "EXCEPINFO* pExcepInfo, UINT* puArgErr"},
           {"HRESULT", "GetDocumentation",
            "MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile"},
           {"HRESULT", "GetDllEntry",
            "MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal"},
           {"HRESULT", "GetRefTypeInfo", "HREFTYPE hRefType, ITypeInfo** ppTInfo"},
           {"HRESULT", "AddressOfMember", "MEMBERID memid, INVOKEKIND invKind, void** ppv"},
           {"HRESULT", "CreateInstance", "IUnknown* pUnkOuter, REFIID riid, void** ppvObj"},
           {"HRESULT", "GetMops", "MEMBERID memid, BSTR* pBstrMops"},
           {"HRESULT", "GetContainingTypeLib", "ITypeLib** ppTLib, UINT* pIndex"},
           {"void", "ReleaseTypeAttr", "TYPEATTR* pTypeAttr"},
           {"void", "ReleaseFuncDesc", "FUNCDESC* pFuncDesc"},
           {"void", "ReleaseVarDesc", "VARDESC* pVarDesc"},
       }},
      {"ITypeComp",
       "{0x00020403, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}",
       {
           {"HRESULT", "Bind",
            "LPOLESTR szName, ULONG lHashVal, WORD wFlags, ITypeInfo** ppTInfo, DESCKIND* pDescKind, "
            "BINDPTR* pBindPtr"},
           {"HRESULT", "BindType", "LPOLESTR szName, ULONG lHashVal, ITypeInfo** ppTInfo, ITypeComp** ppTComp"},
       }},
      {"ITypeLib",
       "{0x00020402, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}",
       {
           {"UINT", "GetTypeInfoCount", ""},
           {"HRESULT", "GetTypeInfo", "UINT index, ITypeInfo** ppTInfo"},
           {"HRESULT", "GetTypeInfoType", "UINT index, TYPEKIND* pTKind"},
           {"HRESULT", "GetTypeInfoOfGuid", "REFIID guid, ITypeInfo** ppTinfo"},
           {"HRESULT", "GetLibAttr", "TLIBATTR** ppTLibAttr"},
           {"HRESULT", "GetTypeComp", "ITypeComp** ppTComp"},
           {"HRESULT", "GetDocumentation",
            "INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile"},
           {"HRESULT", "IsName", "LPOLESTR szNameBuf, ULONG lHashVal, TRAVENOR_BOOL* pfName"},
           {"HRESULT", "FindName",
            "LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound"},
           {"void", "ReleaseTLibAttr", "TLIBATTR* pTLibAttr"},
       }},
      {"IProvideClassInfo",
       "{0xb196b283, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}}",
       {
           {"HRESULT", "GetClassInfo", "ITypeInfo** ppTI"},
       }},
  };
  return list;
}

// The descriptions the type information gives, laid out as automation lays
// them out.
const char* const kDescriptions = R"(// ---- Type information (late binding) ----
typedef int32_t MEMBERID;
typedef uint32_t HREFTYPE;
#define MEMBERID_NIL (-1)

typedef enum tagTYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7
} TYPEKIND;
typedef enum tagINVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;
typedef enum tagFUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
} FUNCKIND;
typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;
typedef enum tagVARKIND { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 } VARKIND;
typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;
typedef enum tagDESCKIND {
  DESCKIND_NONE = 0,
  DESCKIND_FUNCDESC = 1,
  DESCKIND_VARDESC = 2,
  DESCKIND_TYPECOMP = 3,
  DESCKIND_IMPLICITAPPOBJ = 4
} DESCKIND;

#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FRETVAL 0x8
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define IMPLTYPEFLAG_FDEFAULT 0x1

struct tagARRAYDESC;
struct tagPARAMDESCEX;

typedef struct tagTYPEDESC {
  union {
    struct tagTYPEDESC* lptdesc;    // VT_PTR, VT_SAFEARRAY
    struct tagARRAYDESC* lpadesc;  // VT_CARRAY
    HREFTYPE hreftype;             // VT_USERDEFINED
  };
  VARTYPE vt;
} TYPEDESC;

typedef struct tagPARAMDESC {
  struct tagPARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
} PARAMDESC;

typedef struct tagIDLDESC {
  uintptr_t dwReserved;
  USHORT wIDLFlags;
} IDLDESC;

typedef struct tagELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
} ELEMDESC;

typedef struct tagTYPEATTR {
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
} TYPEATTR;

typedef struct tagFUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
} FUNCDESC;

typedef struct tagVARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;          // VAR_PERINSTANCE: the field's offset in the record
    VARIANT* lpvarValue;  // VAR_CONST: the constant's value
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
} VARDESC;

typedef struct tagTLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR;

#ifdef __cplusplus
struct ITypeComp;
struct ITypeLib;
struct IProvideClassInfo;
#else
typedef struct ITypeComp ITypeComp;
typedef struct ITypeLib ITypeLib;
typedef struct IProvideClassInfo IProvideClassInfo;
#endif

typedef union tagBINDPTR {
  FUNCDESC* lpfuncdesc;
  VARDESC* lpvardesc;
  ITypeComp* lptcomp;
} BINDPTR;

)";

}  // namespace

std::string LateBindingDeclarations() {
  std::ostringstream out;
  out << kDescriptions;
  // The layouts, as the component fills them in.
#define TSY_LAYOUT_SIZE(type) \
  out << "TRAVENOR_STATIC_ASSERT(sizeof(" #type ") == " << sizeof(type) << ", \"" #type " layout\");\n";
#define TSY_LAYOUT_OFFSET(type, field)                                                         \
  out << "TRAVENOR_STATIC_ASSERT(offsetof(" #type ", " #field ") == " << offsetof(type, field) \
      << ", \"" #type " layout\");\n";
  TSY_LAYOUT_SIZE(TYPEDESC)
  TSY_LAYOUT_SIZE(ELEMDESC)
  TSY_LAYOUT_SIZE(TYPEATTR)
  TSY_LAYOUT_OFFSET(TYPEATTR, typekind)
  TSY_LAYOUT_OFFSET(TYPEATTR, tdescAlias)
  TSY_LAYOUT_SIZE(FUNCDESC)
  TSY_LAYOUT_OFFSET(FUNCDESC, invkind)
  TSY_LAYOUT_OFFSET(FUNCDESC, elemdescFunc)
  TSY_LAYOUT_SIZE(VARDESC)
  TSY_LAYOUT_OFFSET(VARDESC, varkind)
  TSY_LAYOUT_SIZE(TLIBATTR)
#undef TSY_LAYOUT_SIZE
#undef TSY_LAYOUT_OFFSET
  out << "\n";
  for (const SystemInterface& i : SystemInterfaces()) out << "TRAVENOR_GUID(IID_" << i.name << ", " << i.iid << ");\n";
  out << "\n#ifdef __cplusplus\n";
  for (const SystemInterface& i : SystemInterfaces()) {
    out << "struct " << i.name << " : IUnknown {\n";
    for (const Method& m : i.methods)
      out << "  virtual " << m.result << " TRAVENOR_CALL " << m.name << "(" << m.params << ") = 0;\n";
    out << "\n protected:\n  ~" << i.name << "() {}\n};\n\n";
  }
  out << "#else\n";
  for (const SystemInterface& i : SystemInterfaces()) {
    out << "typedef struct " << i.name << "Vtbl {\n  TRAVENOR_IUNKNOWN_SLOTS(" << i.name << ")\n";
    for (const Method& m : i.methods) {
      const std::string params = m.params;
      out << "  " << m.result << " (TRAVENOR_CALL *" << m.name << ")(" << i.name << "* This"
          << (params.empty() ? "" : ", ") << params << ");\n";
    }
    out << "} " << i.name << "Vtbl;\nstruct " << i.name << " {\n  const " << i.name << "Vtbl* lpVtbl;\n};\n\n";
  }
  out << "#endif\n";
  return out.str();
}

}  // namespace header
