// The type library of the component: what converter/interface_list.h
// describes, as tables that the dispatch and the type information read.
//
// Every dual interface is an Interface with its operations; an operation
// carries its DISPID, invoke kind, parameters (name, direction, type) and
// the thunk that calls it on a face. The two records and the enumerations
// complete the library, and the class lists the dual interfaces it
// implements, the primary one first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "contract/types.h"
#include "platform/oleauto.h"

namespace com {

enum class OpKind : std::uint8_t { METHOD, PROPGET, PROPPUT };
enum class ParamDir : std::uint8_t { IN, OUT, INOUT, RETVAL };

// What a parameter's type is, read from its spelling in the description.
enum class TypeClass : std::uint8_t { Plain, Enum, Record };

struct ParamType {
  VARTYPE vt = VT_EMPTY;  // VT_BSTR, VT_I4, VT_INT, VT_UI4, VT_R8; VT_I4 for enums, VT_RECORD for records
  TypeClass typeClass = TypeClass::Plain;
  bool pointer = false;   // spelled with '*'
  std::string_view name;  // spelling without the '*'
};

// The type of the spelling "LONG", "BSTR*", "TTSYConverterErrorCode*", ...
constexpr ParamType TypeOfSpelling(std::string_view spelled) {
  ParamType t;
  t.pointer = !spelled.empty() && spelled.back() == '*';
  if (t.pointer) spelled.remove_suffix(1);
  while (!spelled.empty() && spelled.back() == ' ') spelled.remove_suffix(1);
  t.name = spelled;
  if (spelled == "BSTR")
    t.vt = VT_BSTR;
  else if (spelled == "LONG")
    t.vt = VT_I4;
  else if (spelled == "INT")
    t.vt = VT_INT;
  else if (spelled == "ULONG")
    t.vt = VT_UI4;
  else if (spelled == "double")
    t.vt = VT_R8;
  else if (spelled == "TTSYVideoStreamOptions" || spelled == "TTSYAudioStreamOptions")
    t.vt = VT_RECORD, t.typeClass = TypeClass::Record;
  else
    t.vt = VT_I4, t.typeClass = TypeClass::Enum;
  return t;
}

struct Param {
  const char16_t* name = nullptr;
  ParamDir dir = ParamDir::IN;
  ParamType type;
};

struct Operation;

// Calls one operation on a face (the IDispatch of the interface that
// declares it, or of one derived from it) with the arguments of an Invoke.
// Answers whether the arguments could be passed; *opResult receives what
// the operation answered.
using Thunk = HRESULT (*)(IDispatch* face, const Operation& op, DISPPARAMS* params, VARIANT* result, UINT* argErr,
                          HRESULT* opResult);

inline constexpr std::size_t kMaxParams = 8;

struct Operation {
  DISPID dispid = 0;
  OpKind kind = OpKind::METHOD;
  const char16_t* name = nullptr;
  std::uint8_t cParams = 0;
  Param params[kMaxParams] = {};
  Thunk thunk = nullptr;

  // Parameters an Invoke passes (all but the [out, retval] one).
  UINT ArgCount() const;
  // The [out, retval] parameter, or null.
  const Param* RetVal() const;
  bool TakesRecord() const;
};

struct Interface {
  const char16_t* name = nullptr;
  IID iid{};
  const Interface* base = nullptr;  // null for IDispatch itself
  std::span<const Operation> ops;   // its own, after those of its base

  // The operations an Invoke through this interface reaches: the base's,
  // then its own. Index i is vtable slot 7 + i.
  std::size_t TotalOps() const;
  const Operation& OpAt(std::size_t index) const;
  // The operation with `dispid` that the invoke flags ask for.
  const Operation* Find(DISPID dispid, WORD flags) const;
  // The first operation named `name` (letters compared without case).
  const Operation* FindByName(std::u16string_view name) const;
};

struct Enumeration {
  const char16_t* name;
  const char* spelling;
  tsy::EnumMembers members;
};

struct RecordField {
  const char16_t* name;
  ParamType type;
  ULONG offset;
};

struct Record {
  const char16_t* name;
  const char* spelling;
  GUID guid;
  ULONG size;
  WORD alignment;
  std::span<const RecordField> fields;
};

struct CoClass {
  const char16_t* name;
  CLSID clsid;
  std::span<const Interface* const> interfaces;  // the primary one first
};

// IDispatch, as the base of the dual interfaces.
const Interface& DispatchInterface();
// The dual interfaces in the order of the class's interface table.
std::span<const Interface* const> DualInterfaces();
const Interface* FindInterface(REFIID iid);

std::span<const Enumeration> Enumerations();
std::span<const Record> Records();
const Enumeration* FindEnumeration(std::string_view name);
const Record* FindRecord(std::string_view name);
const CoClass& VideoConverterClass();

// Text of the type library and its class for registration, type information
// and the type library resource.
inline constexpr const char16_t* kLibraryName = u"TravenorLib";
inline constexpr const char16_t* kLibraryHelpString = u"Travenor 1.0 Type Library";
inline constexpr WORD kLibraryMajorVersion = 1;
inline constexpr WORD kLibraryMinorVersion = 0;
inline constexpr const char16_t* kClassName = u"CVideoConverter";
inline constexpr const char16_t* kClassHelpString = u"CVideoConverter Class";
// The records' help strings, by record name; null for another name.
constexpr const char16_t* RecordHelpString(std::u16string_view record) {
  if (record == u"TTSYVideoStreamOptions") return u"A video stream: of the input, or wanted in the output";
  if (record == u"TTSYAudioStreamOptions") return u"An audio stream: of the input, or wanted in the output";
  return nullptr;
}

// Letters compared without case, as automation names are.
bool NamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace com
