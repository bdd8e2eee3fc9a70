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
#include "com/public_header/generate.h"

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

using header::GuidInitializer;
using header::kGenerated;
using header::TypesHeader;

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

// A slot as "Name(parameters)", the documentation table's key for it.
std::string Doc(std::ostream& out, const std::string& key, const char* indent = "") {
  header::Comment(out, header::Documentation(key), indent);
  return key;
}

std::string MediaTranscoderHeader() {
  std::ostringstream out;
  Doc(out, "media_transcoder.h");
  out << kGenerated << R"(#ifndef TRAVENOR_MEDIA_TRANSCODER_H
#define TRAVENOR_MEDIA_TRANSCODER_H

#include <travenor/types.h>

)";
  Doc(out, "TravenorJobEnd");
  out << R"(enum TravenorJobEnd TRAVENOR_ENUM_BASE {
  TRAVENOR_JOB_NONE = 0,
  TRAVENOR_JOB_RUNNING = 1,
  TRAVENOR_JOB_COMPLETED = 2,
  TRAVENOR_JOB_FAILED = 3,
  TRAVENOR_JOB_STOPPED = 4,
};
TRAVENOR_C_TYPEDEF(enum, TravenorJobEnd)

#ifdef __cplusplus
)";
  Doc(out, "IMediaTranscoderEvents");
  out << "struct IMediaTranscoderEvents {\n";
#define TSY_PRINT_EVENT_SLOT(name, params, body)    \
  Doc(out, "IMediaTranscoderEvents::" #name, "  "); \
  out << "  virtual void TRAVENOR_CALL " #name #params " " #body ";\n";
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_PRINT_EVENT_SLOT)
#undef TSY_PRINT_EVENT_SLOT
  out << R"(
 protected:
  ~IMediaTranscoderEvents() {}
};

)";
  Doc(out, "IMediaTranscoder");
  out << "struct IMediaTranscoder {\n";
  int slot = 0;
#define TSY_PRINT_FACE_SLOT(result, name, params)             \
  out << (slot ? "\n" : "") << "  // Slot " << slot << ".\n"; \
  ++slot;                                                     \
  Doc(out, "IMediaTranscoder::" #name, "  ");                 \
  out << "  virtual " #result " TRAVENOR_CALL " #name #params " = 0;\n";
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_PRINT_FACE_SLOT)
#undef TSY_PRINT_FACE_SLOT
  out << R"(
 protected:
  ~IMediaTranscoder() {}
};
#else
// C: the same slots in the same order, each taking the object first; the
// C++ declarations above say what each one does.
typedef struct IMediaTranscoderEvents IMediaTranscoderEvents;
typedef struct IMediaTranscoder IMediaTranscoder;

// Supplied by the host: a pointer to this table first.
typedef struct IMediaTranscoderEventsVtbl {
)";
#define TSY_PRINT_C_EVENT_SLOT(name, params, body) \
  out << "  void (TRAVENOR_CALL *" #name ")" << WithThis(#params, "IMediaTranscoderEvents* This") << ";\n";
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_PRINT_C_EVENT_SLOT)
#undef TSY_PRINT_C_EVENT_SLOT
  out << R"(} IMediaTranscoderEventsVtbl;
struct IMediaTranscoderEvents {
  const IMediaTranscoderEventsVtbl* lpVtbl;
};

typedef struct IMediaTranscoderVtbl {
)";
#define TSY_PRINT_C_FACE_SLOT(result, name, params) \
  out << "  " #result " (TRAVENOR_CALL *" #name ")" << WithThis(#params, "IMediaTranscoder* This") << ";\n";
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_PRINT_C_FACE_SLOT)
#undef TSY_PRINT_C_FACE_SLOT
  out << R"(} IMediaTranscoderVtbl;
struct IMediaTranscoder {
  const IMediaTranscoderVtbl* lpVtbl;
};
#endif

// ---- Entry points of the component (libtravenor.so.1, Travenor.dll) ----

)";
  const char* const entries[][2] = {
      {"CreateMediaTranscoder", "bool CreateMediaTranscoder(IMediaTranscoder** transcoder)"},
      {"FreeMediaTranscoder", "void FreeMediaTranscoder(IMediaTranscoder* transcoder)"},
      {"TravenorTranscoderLastFailure", "int32_t TravenorTranscoderLastFailure(IMediaTranscoder* transcoder)"},
      {"TravenorTranscoderJobEnd", "int32_t TravenorTranscoderJobEnd(IMediaTranscoder* transcoder)"},
  };
  for (const auto& [key, declaration] : entries) {
    Doc(out, key);
    out << "TRAVENOR_EXTERN_C " << declaration << ";\n\n";
  }
  out << R"(typedef bool (*PFN_CreateMediaTranscoder)(IMediaTranscoder** transcoder);
typedef void (*PFN_FreeMediaTranscoder)(IMediaTranscoder* transcoder);
typedef int32_t (*PFN_TravenorTranscoderLastFailure)(IMediaTranscoder* transcoder);
typedef int32_t (*PFN_TravenorTranscoderJobEnd)(IMediaTranscoder* transcoder);

#endif  // TRAVENOR_MEDIA_TRANSCODER_H
)";
  return out.str();
}

std::string VideoConverterHeader() {
  std::ostringstream out;
  Doc(out, "video_converter.h");
  out << kGenerated << R"(#ifndef TRAVENOR_VIDEO_CONVERTER_H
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

  // Each operation is documented where it first appears; an interface that
  // restates it points there.
  std::vector<std::pair<std::string, std::string>> documented;  // operation, interface
  out << "\n#ifdef __cplusplus\n";
  for (const Interface& i : Interfaces()) {
    out << "\n";
    Doc(out, i.name);
    out << "struct " << i.name << " : " << i.base << " {\n";
    bool first = true;
    for (const Op& op : i.ops) {
      const std::string name = OpName(op);
      std::string where;
      for (const auto& [operation, face] : documented)
        if (operation == name) where = face;
      out << (first ? "" : "\n");
      first = false;
      if (where.empty()) {
        Doc(out, name, "  ");
        documented.emplace_back(name, i.name);
      } else {
        out << "  // As " << where << "::" << name << ".\n";
      }
      out << "  virtual HRESULT TRAVENOR_CALL " << name << Params(op, "") << " = 0;\n";
    }
    out << "\n protected:\n  ~" << i.name << "() {}\n};\n";
  }
  out << "\n#else\n// C: the same operations in vtable order (IDispatch's first), each taking\n"
         "// the object first; the C++ declarations above say what each one does.\n";
  for (const Interface& i : Interfaces()) {
    const std::string self = std::string(i.name) + "* This";
    out << "\ntypedef struct " << i.name << " " << i.name << ";\n";
    out << "typedef struct " << i.name << "Vtbl {\n  TRAVENOR_IDISPATCH_SLOTS(" << i.name << ")\n";
    std::vector<const Op*> ops;
    AllOps(i, ops);
    for (const Op* op : ops) out << "  HRESULT (TRAVENOR_CALL *" << OpName(*op) << ")" << Params(*op, self) << ";\n";
    out << "} " << i.name << "Vtbl;\nstruct " << i.name << " {\n  const " << i.name << "Vtbl* lpVtbl;\n};\n";
  }
  out << "\n#endif\n\n// ---- Entry points of the component (libtravenor.so.1, Travenor.dll) ----\n\n";
  const char* const entries[][2] = {
      {"DllGetClassObject", "HRESULT TRAVENOR_CALL DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)"},
      {"DllCanUnloadNow", "HRESULT TRAVENOR_CALL DllCanUnloadNow(void)"},
      {"DllRegisterServer", "HRESULT TRAVENOR_CALL DllRegisterServer(void)"},
      {"DllUnregisterServer", "HRESULT TRAVENOR_CALL DllUnregisterServer(void)"},
  };
  for (const auto& [key, declaration] : entries) {
    Doc(out, key);
    out << "TRAVENOR_EXTERN_C " << declaration << ";\n\n";
  }
  out << R"(typedef HRESULT (TRAVENOR_CALL *PFN_DllGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);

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
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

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
#define TSY_IDL_RECORD(name, guid)                                                  \
  out << "  typedef [uuid(" << GuidText(GUID{guid}) << "), helpstring(\""           \
      << Narrow(com::RecordHelpString(Wide(#name))) << "\")] struct " #name " {\n"; \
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

std::string header::GuidInitializer(const GUID& g) {
  std::string s = "{" + Hex(g.Data1, 8) + ", " + Hex(g.Data2, 4) + ", " + Hex(g.Data3, 4) + ", {";
  for (int i = 0; i < 8; ++i) s += (i ? ", " : "") + Hex(g.Data4[i], 2);
  return s + "}}";
}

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
  // Every declaration of the headers is documented.
  if (!header::MissingDocumentation().empty()) {
    std::cerr << "travenor_public_header: no documentation for:\n" << header::MissingDocumentation();
    return 1;
  }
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
