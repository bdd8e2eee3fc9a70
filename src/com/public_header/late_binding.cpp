// The part of travenor/types.h a late-binding host needs beyond IDispatch:
// the type information the component hands out (ITypeInfo with its
// descriptions, ITypeComp, the library's ITypeLib) and IProvideClassInfo.
// Each interface's slots are the component's own (the lists in
// platform/oleauto.h), written out both as a C++ abstract class and as a C
// table of functions taking the object first.
#include <cstddef>
#include <regex>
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
  std::string params;  // without the object
};

struct SystemInterface {
  const char* name;
  GUID iid;
  std::vector<Method> methods;
};

// A slot of the component's own declarations as the header writes it: the
// parameters without their parentheses, and BOOL under the header's name
// for it.
Method Slot(const char* result, const char* name, const char* params) {
  std::string text(params);
  text = text.substr(1, text.size() - 2);
  static const std::regex kBool(R"(\bBOOL\b)");
  return {result, name, std::regex_replace(text, kBool, "TRAVENOR_BOOL")};
}

const std::vector<SystemInterface>& SystemInterfaces() {
#define TSY_SLOT_TEXT(result, name, params) Slot(#result, #name, #params),
  static const std::vector<SystemInterface> list = {
      {"ITypeInfo", IID_ITypeInfo, {TSY_ITYPEINFO_SLOTS(TSY_SLOT_TEXT)}},
      {"ITypeComp", IID_ITypeComp, {TSY_ITYPECOMP_SLOTS(TSY_SLOT_TEXT)}},
      {"ITypeLib", IID_ITypeLib, {TSY_ITYPELIB_SLOTS(TSY_SLOT_TEXT)}},
      {"IProvideClassInfo", IID_IProvideClassInfo, {TSY_IPROVIDECLASSINFO_SLOTS(TSY_SLOT_TEXT)}},
  };
#undef TSY_SLOT_TEXT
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
  for (const SystemInterface& i : SystemInterfaces())
    out << "TRAVENOR_GUID(IID_" << i.name << ", " << GuidInitializer(i.iid) << ");\n";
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
      const std::string& params = m.params;
      out << "  " << m.result << " (TRAVENOR_CALL *" << m.name << ")(" << i.name << "* This"
          << (params.empty() ? "" : ", ") << params << ");\n";
    }
    out << "} " << i.name << "Vtbl;\nstruct " << i.name << " {\n  const " << i.name << "Vtbl* lpVtbl;\n};\n\n";
  }
  out << "#endif\n";
  return out.str();
}

}  // namespace header
