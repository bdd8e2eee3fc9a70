// The tables of the type library, made from the interface description.
#include "converter/automation/type_library.h"

#include <cwctype>
#include <vector>

#include "converter/automation/dispatch_args.h"
#include "converter/automation/records.h"
#include "converter/interfaces.h"

namespace com {

// Three parameters with a trailing retval count as two arguments; a retval in any other place is
// not recognised.
UINT Operation::ArgCount() const { return cParams - (RetVal() ? 1u : 0u); }

const Param* Operation::RetVal() const {
  return cParams > 0 && params[cParams - 1].dir == ParamDir::RETVAL ? &params[cParams - 1] : nullptr;
}

// Looks at all parameters, a retval included.
bool Operation::TakesRecord() const {
  for (std::size_t i = 0; i < cParams; ++i)
    if (params[i].type.typeClass == TypeClass::Record) return true;
  return false;
}

// Adds up the chain of bases: a base with 10 operations and 4 of its own make 14.
std::size_t Interface::TotalOps() const { return (base ? base->TotalOps() : 0) + ops.size(); }

// Inherited operations come first, as in a vtable. With 10 inherited, index 12 is ops[2]. The
// index must be below TotalOps(); it is not checked here.
const Operation& Interface::OpAt(std::size_t index) const {
  const std::size_t inherited = base ? base->TotalOps() : 0;
  return index < inherited ? base->OpAt(index) : ops[index - inherited];
}

namespace {

// Callers may combine flags: DISPATCH_METHOD | DISPATCH_PROPERTYGET (1 | 2 = 3) accepts a method
// as well as a get.
bool KindAnswers(OpKind kind, WORD flags) {
  switch (kind) {
    case OpKind::METHOD:
      return flags & DISPATCH_METHOD;
    case OpKind::PROPGET:
      return flags & DISPATCH_PROPERTYGET;
    case OpKind::PROPPUT:
      return flags & DISPATCH_PROPERTYPUT;
  }
  return false;
}

}  // namespace

// Starts at the most derived interface, so its operation wins over a base's with the same id. The
// flags separate a get from a put that share an id.
const Operation* Interface::Find(DISPID dispid, WORD flags) const {
  for (const Interface* i = this; i; i = i->base)
    for (const Operation& op : i->ops)
      if (op.dispid == dispid && KindAnswers(op.kind, flags)) return &op;
  return nullptr;
}

// The kind is not looked at, so for a property this gives whichever accessor is listed first.
const Operation* Interface::FindByName(std::u16string_view name) const {
  for (const Interface* i = this; i; i = i->base)
    for (const Operation& op : i->ops)
      if (NamesEqual(op.name, name)) return &op;
  return nullptr;
}

// Compares without regard to case, one UTF-16 unit at a time. Equal units skip towlower, whose
// result depends on the C locale.
bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
      return false;
  return true;
}

// ---- The interfaces ----

namespace {

#define TSY_PARAM_ENTRY(dir, type, pname) \
  Param { u"" #pname, ParamDir::dir, TypeOfSpelling(#type) }
// `Face` is the alias set in OpsOf, so this entry works only inside that structure, where it picks
// the thunk for the interface being listed.
#define TSY_OP_ENTRY(kind, id, oname, ...)              \
  Operation{id,                                         \
            OpKind::kind,                               \
            u"" #oname,                                 \
            TSY_PP_COUNT(__VA_ARGS__),                  \
            {TSY_PP_MAP(TSY_PARAM_ENTRY, __VA_ARGS__)}, \
            &dispatch::Thunk<Face, &Face::TSY_OP_NAME(kind, oname)>},

// Has no general definition, so using an interface without a table fails to compile.
template <class I>
struct OpsOf;

#define TSY_DEFINE_OPS(iname, ibase, ops, ...)               \
  template <>                                                \
  struct OpsOf<iname> {                                      \
    using Face = iname;                                      \
    static constexpr Operation kOps[] = {ops(TSY_OP_ENTRY)}; \
  };
TSY_INTERFACE_LIST(TSY_DEFINE_OPS)
#undef TSY_DEFINE_OPS

const Interface kIDispatch{u"IDispatch", IID_IDispatch, nullptr, {}};

// Bases are named by the description; IDispatch is the root of every dual.
#define TSY_BASE_REF(b) TSY_BASE_REF_##b
#define TSY_BASE_REF_IDispatch &kIDispatch
// An interface that serves as a base needs a line like this one, and must come before the
// interfaces derived from it in the list.
#define TSY_BASE_REF_IVideoConverter3 &kInterface_IVideoConverter3

// The IID is taken as variable arguments because its initialiser contains commas.
#define TSY_DEFINE_INTERFACE(iname, ibase, ops, ...) \
  const Interface kInterface_##iname{u"" #iname, {__VA_ARGS__}, TSY_BASE_REF(ibase), OpsOf<iname>::kOps};
TSY_INTERFACE_LIST(TSY_DEFINE_INTERFACE)
#undef TSY_DEFINE_INTERFACE

#define TSY_INTERFACE_PTR(iname, ...) &kInterface_##iname,
const Interface* const kDuals[] = {TSY_INTERFACE_LIST(TSY_INTERFACE_PTR)};
#undef TSY_INTERFACE_PTR

const CoClass kVideoConverterClass{kClassName, {TSY_CLSID_VideoConverter}, kDuals};

// ---- Records and enumerations ----

#define TSY_VIDEO_FIELD(type, fname) \
  RecordField{u"" #fname, TypeOfSpelling(#type), static_cast<ULONG>(offsetof(TTSYVideoStreamOptions, fname))},
#define TSY_AUDIO_FIELD(type, fname) \
  RecordField{u"" #fname, TypeOfSpelling(#type), static_cast<ULONG>(offsetof(TTSYAudioStreamOptions, fname))},
// Offsets come from the compiler, so they follow the real layout. A listed field missing from the
// structure fails to compile, but a field left out of the list goes unnoticed.
const RecordField kVideoFields[] = {TSY_RECORD_FIELDS_TTSYVideoStreamOptions(TSY_VIDEO_FIELD)};
const RecordField kAudioFields[] = {TSY_RECORD_FIELDS_TTSYAudioStreamOptions(TSY_AUDIO_FIELD)};
#undef TSY_VIDEO_FIELD
#undef TSY_AUDIO_FIELD

const Record kRecords[] = {
    {u"TTSYVideoStreamOptions",
     "TTSYVideoStreamOptions",
     {TSY_GUID_TTSYVideoStreamOptions},
     sizeof(TTSYVideoStreamOptions),
     alignof(TTSYVideoStreamOptions),
     kVideoFields},
    {u"TTSYAudioStreamOptions",
     "TTSYAudioStreamOptions",
     {TSY_GUID_TTSYAudioStreamOptions},
     sizeof(TTSYAudioStreamOptions),
     alignof(TTSYAudioStreamOptions),
     kAudioFields},
};

}  // namespace

const Interface& DispatchInterface() { return kIDispatch; }
std::span<const Interface* const> DualInterfaces() { return kDuals; }

// The duals are searched first; IDispatch is not among them and is tested last. Null for any other
// IID.
const Interface* FindInterface(REFIID iid) {
  for (const Interface* i : kDuals)
    if (i->iid == iid) return i;
  return iid == IID_IDispatch ? &kIDispatch : nullptr;
}

std::span<const Enumeration> Enumerations() {
#define TSY_ENUMERATION_ENTRY(ename, members) Enumeration{u"" #ename, #ename, tsy::members()},
  // Built on the first call and unchanged afterwards, which matters because the type information
  // keeps pointers to its elements.
  static const std::vector<Enumeration> kEnumerations = {TSY_ENUMERATION_LIST(TSY_ENUMERATION_ENTRY)};
#undef TSY_ENUMERATION_ENTRY
  return kEnumerations;
}

std::span<const Record> Records() { return kRecords; }

// Matches the exact C++ spelling, case included, unlike NamesEqual.
const Enumeration* FindEnumeration(std::string_view name) {
  for (const Enumeration& e : Enumerations())
    if (name == e.spelling) return &e;
  return nullptr;
}

// Null for an unknown name. RecordOf dereferences the result directly, so the names it uses must
// stay in kRecords.
const Record* FindRecord(std::string_view name) {
  for (const Record& r : kRecords)
    if (name == r.spelling) return &r;
  return nullptr;
}

const CoClass& VideoConverterClass() { return kVideoConverterClass; }

}  // namespace com
