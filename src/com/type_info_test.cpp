// Type information: the class, its interfaces, the records and the
// enumerations, as hosts read them.
#include <gtest/gtest.h>

#include "com/com_testing.h"

namespace {

// With the default MEMBERID_NIL this reads the type's own name, otherwise the name of the member
// with that id. The text is copied before the BSTR is freed, so callers own nothing. A failed
// lookup is recorded with EXPECT, as a function that returns a value cannot use ASSERT.
std::u16string Name(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
  std::u16string text = comtest::Text(name);
  SysFreeString(name);
  return text;
}

// The registry member is declared before the converter, so it is set up first, and it is still
// there when the destructor body releases the converter.
class TypeInfoTest : public testing::Test {
 protected:
  // This is the reference that the destructor's Release gives back. The tests reach faces through
  // static_cast, which adds no reference of its own.
  TypeInfoTest() { m_converter->InternalAddRef(); }
  ~TypeInfoTest() override { m_converter->Release(); }
  comtest::TempRegistry m_registry;
  CVideoConverter* m_converter = new CVideoConverter;
};

TEST_F(TypeInfoTest, ClassListsItsInterfacesInTableOrder) {
  IProvideClassInfo* provide = nullptr;
  ASSERT_EQ(m_converter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provide)), S_OK);
  ITypeInfo* cls = nullptr;
  ASSERT_EQ(provide->GetClassInfo(&cls), S_OK);
  provide->Release();

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, CLSID_VideoConverter);
  // The order of the rows matters: row i is compared with the class's implemented type i.
  const struct {
    const char16_t* name;
    const IID* iid;
  } expected[] = {
      {u"IVideoConverter", &IID_IVideoConverter},
      {u"IVideoConverter2", &IID_IVideoConverter2},
      {u"IVideoConverter3", &IID_IVideoConverter3},
      {u"IVideoConverter4", &IID_IVideoConverter4},
      {u"IVideoConverter5", &IID_IVideoConverter5},
      {u"IVideoConverter6", &IID_IVideoConverter6},
      {u"IAudioTrackExtractor", &IID_IAudioTrackExtractor},
      {u"IAVInformationExtractor", &IID_IAVInformationExtractor},
      {u"IAVInformationExtractor2", &IID_IAVInformationExtractor2},
      {u"ITsyIntegrator", &IID_ITsyIntegrator},
  };
  // The count is asserted before the loop so that the ten rows and the class's faces pair up one
  // to one; with EXPECT, a shorter class would go on to be asked for indexes it lacks.
  ASSERT_EQ(attr->cImplTypes, std::size(expected));
  // The attributes go back to the type information that handed them out, and before the loop,
  // which reuses attr for each face.
  cls->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < std::size(expected); ++i) {
    HREFTYPE href = 0;
    // Reaching a face takes two steps: the index gives a reference handle, and the handle gives
    // the type information. The handle has meaning only for the type information it came from, so
    // cls resolves it too.
    ASSERT_EQ(cls->GetRefTypeOfImplType(i, &href), S_OK);
    ITypeInfo* face = nullptr;
    ASSERT_EQ(cls->GetRefTypeInfo(href, &face), S_OK);
    EXPECT_EQ(Name(face), expected[i].name);
    ASSERT_EQ(face->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, *expected[i].iid);
    // A dual interface is described by its dispatch side, so the kind is TKIND_DISPATCH and the
    // dual flag tells it from a plain dispinterface.
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    face->ReleaseTypeAttr(attr);
    // Starting at -1 makes a call that succeeds without writing the flags fail the comparison,
    // which expects 0 for the faces after the first.
    INT flags = -1;
    ASSERT_EQ(cls->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0);
  }
}

TEST_F(TypeInfoTest, OperationsWithTheirNamesDispidsAndParameters) {
  ITypeInfo* info = nullptr;
  // The cast picks the face whose GetTypeInfo answers; the name check that follows confirms that
  // it was this one.
  ASSERT_EQ(static_cast<IVideoConverter5*>(m_converter)->GetTypeInfo(0, 0, &info), S_OK);
  EXPECT_EQ(Name(info), u"IVideoConverter5");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The count is copied out because attr may not be read after it is released.
  const WORD count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);

  bool found = false;
  for (UINT i = 0; i < count; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    // Every operation's name leads back to its DISPID.
    const std::u16string name = Name(info, fd->memid);
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, fd->memid);
    // 0x320 is GetTimeProcessedEx, as the GetNames check further down confirms.
    if (fd->memid == 0x320) {
      found = true;
      EXPECT_EQ(fd->invkind, INVOKE_FUNC);
      ASSERT_EQ(fd->cParams, 2);
      EXPECT_EQ(fd->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FOUT);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_R8);
      // The parameter is a pointer to the enumeration, so one step through lptdesc reaches the
      // user-defined type, whose hreftype info then resolves.
      const TYPEDESC* code = fd->lprgelemdescParam[1].tdesc.lptdesc;
      ASSERT_EQ(code->vt, VT_USERDEFINED);
      ITypeInfo* enumeration = nullptr;
      ASSERT_EQ(info->GetRefTypeInfo(code->hreftype, &enumeration), S_OK);
      EXPECT_EQ(Name(enumeration), u"TTSYConverterErrorCode");
      VARDESC* vd = nullptr;
      // 9 is the constant's position in the enumeration, not its value. The value is read from
      // lpvarValue and the name is looked up through the descriptor's memid.
      ASSERT_EQ(enumeration->GetVarDesc(9, &vd), S_OK);
      EXPECT_EQ(vd->lpvarValue->lVal, TSY_CONVERTER_ERROR_DECODE_FAILED);
      EXPECT_EQ(Name(enumeration, vd->memid), u"TSY_CONVERTER_ERROR_DECODE_FAILED");
      enumeration->ReleaseVarDesc(vd);

      BSTR names3[3] = {};
      UINT got = 0;
      // GetNames puts the operation's own name first and its parameters after it, so two
      // parameters make three names. Each is a BSTR for the caller to free.
      ASSERT_EQ(info->GetNames(0x320, names3, 3, &got), S_OK);
      ASSERT_EQ(got, 3u);
      EXPECT_EQ(comtest::Text(names3[0]), u"GetTimeProcessedEx");
      EXPECT_EQ(comtest::Text(names3[1]), u"pdTimeProcessed");
      EXPECT_EQ(comtest::Text(names3[2]), u"pnInternalErrorCode");
      for (BSTR b : names3) SysFreeString(b);
    }
    if (fd->memid == 0x4) {
      EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_R8);  // Duration: the retval is the result
    }
    // Released last, since code and the parameter descriptions point into fd's memory.
    info->ReleaseFuncDesc(fd);
  }
  // Without this the test would pass even if the loop never met 0x320 and skipped its checks.
  EXPECT_TRUE(found);
}

TEST_F(TypeInfoTest, RecordLayout) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(static_cast<IVideoConverter4*>(m_converter)->GetTypeInfo(0, 0, &info), S_OK);
  // AddOutputVideoFormat's second parameter is the record.
  for (UINT i = 0;; ++i) {
    FUNCDESC* fd = nullptr;
    // The loop has no bound of its own. If no operation has the wanted DISPID, GetFuncDesc fails
    // once i passes the last one, and this assertion ends the test.
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    if (fd->memid != 0x2bc) {
      info->ReleaseFuncDesc(fd);
      continue;
    }
    ITypeInfo* record = nullptr;
    // The handle is read straight from the parameter, with no step through lptdesc as for the
    // enumeration pointer above: the record is passed by value. It must be read before fd is
    // released.
    ASSERT_EQ(info->GetRefTypeInfo(fd->lprgelemdescParam[1].tdesc.hreftype, &record), S_OK);
    info->ReleaseFuncDesc(fd);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(record->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_RECORD);
    EXPECT_EQ(attr->cbSizeInstance, sizeof(TTSYVideoStreamOptions));
    EXPECT_EQ(attr->cVars, 11);
    record->ReleaseTypeAttr(attr);
    VARDESC* vd = nullptr;
    ASSERT_EQ(record->GetVarDesc(5, &vd), S_OK);
    EXPECT_EQ(Name(record, vd->memid), u"dFrameRate");
    // oInst is the field's byte offset within the record, so a host that fills the record from
    // type information writes where the C++ struct reads.
    EXPECT_EQ(vd->oInst, offsetof(TTSYVideoStreamOptions, dFrameRate));
    EXPECT_EQ(vd->elemdescVar.tdesc.vt, VT_R8);
    record->ReleaseVarDesc(vd);
    break;
  }
}

// What a type-library browser walks: from a face's type information to its
// library, the library's attributes and types, and from a record's type
// information to its IRecordInfo, the same one the GUID lookup gives.
TEST_F(TypeInfoTest, ContainingLibraryAndRecordLookup) {
  ITypeInfo* face = nullptr;
  ASSERT_EQ(static_cast<IAVInformationExtractor*>(m_converter)->GetTypeInfo(0, 0, &face), S_OK);
  ITypeLib* library = nullptr;
  UINT index = ~0u;
  ASSERT_EQ(face->GetContainingTypeLib(&library, &index), S_OK);
  ITypeInfo* again = nullptr;
  ASSERT_EQ(library->GetTypeInfo(index, &again), S_OK);
  // Pointers are compared: the index must lead back to the same object, not just to an equal
  // description.
  EXPECT_EQ(again, face);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_Travenor);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  library->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  // Index -1 asks for the documentation of the library itself instead of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(comtest::Text(name), u"TravenorLib");
  SysFreeString(name);

  ITypeInfo* record = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(GUID_TTSYAudioStreamOptions, &record), S_OK);
  EXPECT_EQ(Name(record), u"TTSYAudioStreamOptions");
  IRecordInfo* fromInfo = nullptr;
  IRecordInfo* fromGuids = nullptr;
  ASSERT_EQ(GetRecordInfoFromTypeInfo(record, &fromInfo), S_OK);
  ASSERT_EQ(GetRecordInfoFromGuids(LIBID_Travenor, 1, 0, 0, GUID_TTSYAudioStreamOptions, &fromGuids), S_OK);
  EXPECT_EQ(fromInfo, fromGuids);
  ULONG size = 0;
  EXPECT_EQ(fromGuids->GetSize(&size), S_OK);
  EXPECT_EQ(size, sizeof(TTSYAudioStreamOptions));
  ITypeInfo* back = nullptr;
  EXPECT_EQ(fromGuids->GetTypeInfo(&back), S_OK);
  EXPECT_EQ(back, record);

  // Each row changes one argument of the successful lookup above. A wrong library or major version
  // means the library is not found; a GUID that belongs to an interface gets as far as the library
  // and fails there.
  struct Case {
    const char* name;
    GUID library;
    ULONG major;
    GUID record;
    HRESULT expected;
  } cases[] = {
      {"another library", CLSID_VideoConverter, 1, GUID_TTSYAudioStreamOptions, TYPE_E_LIBNOTREGISTERED},
      {"another major version", LIBID_Travenor, 2, GUID_TTSYAudioStreamOptions, TYPE_E_LIBNOTREGISTERED},
      {"no record of the library", LIBID_Travenor, 1, IID_IVideoConverter, TYPE_E_ELEMENTNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a failed lookup clears the out pointer.
    IRecordInfo* none = reinterpret_cast<IRecordInfo*>(1);
    EXPECT_EQ(GetRecordInfoFromGuids(c.library, c.major, 0, 0, c.record, &none), c.expected);
    EXPECT_EQ(none, nullptr);
  }
}

// ITypeComp: a type binds its members, the library its types and the
// constants of its enumerations.
TEST_F(TypeInfoTest, TypeCompBindsNames) {
  ITypeInfo* face = nullptr;
  ASSERT_EQ(static_cast<IAVInformationExtractor*>(m_converter)->GetTypeInfo(0, 0, &face), S_OK);
  ITypeComp* comp = nullptr;
  ASSERT_EQ(face->GetTypeComp(&comp), S_OK);
  ITypeInfo* bound = nullptr;
  DESCKIND kind = DESCKIND_NONE;
  BINDPTR ptr{};
  // The name is passed in lower case, so binding has to ignore case.
  ASSERT_EQ(comp->Bind(const_cast<LPOLESTR>(u"getinputaudiostream"), 0, INVOKE_FUNC, &bound, &kind, &ptr), S_OK);
  // The kind says which member of the BINDPTR union is valid, so it is asserted before ptr is
  // read.
  ASSERT_EQ(kind, DESCKIND_FUNCDESC);
  EXPECT_EQ(ptr.lpfuncdesc->memid, 0x1f6);
  EXPECT_EQ(bound, face);
  bound->ReleaseFuncDesc(ptr.lpfuncdesc);
  // An unknown name is not an error: Bind still returns S_OK, and callers must look at the kind.
  // bound holds face from the call before, so the null check below proves that it was reset.
  ASSERT_EQ(comp->Bind(const_cast<LPOLESTR>(u"NoSuchMember"), 0, 0, &bound, &kind, &ptr), S_OK);
  EXPECT_EQ(kind, DESCKIND_NONE);
  EXPECT_EQ(bound, nullptr);

  ITypeLib* library = nullptr;
  ASSERT_EQ(face->GetContainingTypeLib(&library, nullptr), S_OK);
  ITypeComp* libComp = nullptr;
  ASSERT_EQ(library->GetTypeComp(&libComp), S_OK);
  // The constant is found without naming its enumeration; bound receives the enumeration that
  // holds it, and that object releases the descriptor.
  ASSERT_EQ(libComp->Bind(const_cast<LPOLESTR>(u"TSY_AUDIO_FORMAT_MP3"), 0, 0, &bound, &kind, &ptr), S_OK);
  ASSERT_EQ(kind, DESCKIND_VARDESC);
  EXPECT_EQ(ptr.lpvardesc->varkind, VAR_CONST);
  EXPECT_EQ(ptr.lpvardesc->lpvarValue->lVal, TSY_AUDIO_FORMAT_MP3);
  EXPECT_EQ(Name(bound), u"TTSYAudioFormatType");
  bound->ReleaseVarDesc(ptr.lpvardesc);
  ITypeComp* nested = reinterpret_cast<ITypeComp*>(1);
  ASSERT_EQ(libComp->BindType(const_cast<LPOLESTR>(u"TTSYVideoStreamOptions"), 0, &bound, &nested), S_OK);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(Name(bound), u"TTSYVideoStreamOptions");
  EXPECT_EQ(nested, nullptr);

  // FindName lists every type holding the name: Save is in each converter face.
  ITypeInfo* holders[16] = {};
  MEMBERID ids[16] = {};
  // found goes in as the capacity of the arrays and comes out as the number of matches. The 7
  // expected are below 16, so the result is not cut off by the arrays.
  USHORT found = 16;
  ASSERT_EQ(library->FindName(const_cast<LPOLESTR>(u"Save"), 0, holders, ids, &found), S_OK);
  EXPECT_EQ(found, 7);  // IVideoConverter to IVideoConverter6 and IAudioTrackExtractor
  for (USHORT i = 0; i < found; ++i) EXPECT_EQ(ids[i], 0x1);
}

}  // namespace

namespace {

// The records and the class carry help strings, as a type library browser
// shows them; the interfaces and members have none.
TEST(TypeInfoHelpTest, RecordsAndTheClassHaveHelpStrings) {
  // This test has no converter to start from, so it reaches the library through a record: GUID to
  // record information, to type information, to the containing library. The library reference
  // outlives the two released in the block and is given back at the end.
  ITypeLib* library = nullptr;
  {
    ITypeInfo* record = nullptr;
    IRecordInfo* info = nullptr;
    ASSERT_EQ(GetRecordInfoFromGuids(LIBID_Travenor, 1, 0, 0, GUID_TTSYVideoStreamOptions, &info), S_OK);
    ASSERT_EQ(info->GetTypeInfo(&record), S_OK);
    UINT index = 0;
    ASSERT_EQ(record->GetContainingTypeLib(&library, &index), S_OK);
    record->Release();
    info->Release();
  }
  struct Case {
    const GUID* guid;
    bool hasHelp;
  } cases[] = {
      {&GUID_TTSYVideoStreamOptions, true},
      {&GUID_TTSYAudioStreamOptions, true},
      {&CLSID_VideoConverter, true},
      {&IID_IVideoConverter, false},
  };
  for (const Case& c : cases) {
    ITypeInfo* type = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.guid, &type), S_OK);
    BSTR name = nullptr;
    BSTR help = nullptr;
    ASSERT_EQ(type->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
    const std::u16string text = comtest::Text(name);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // Having no help string may show as a null BSTR or as an empty one; both count as none.
    EXPECT_EQ(help != nullptr && SysStringLen(help) > 0, c.hasHelp);
    SysFreeString(name);
    SysFreeString(help);
    type->Release();
  }
  library->Release();
}

// VariantClear refuses a type automation does not know, and leaves the
// variant as it was.
TEST(VariantClearTest, UnknownTypesAreRefused) {
  struct Case {
    VARTYPE vt;
    HRESULT expected;
  } cases[] = {
      {VT_EMPTY, S_OK},
      {VT_I4, S_OK},
      {VT_BYREF | VT_I4, S_OK},
      {VT_BYREF | VT_VARIANT, S_OK},
      {VT_VARIANT, DISP_E_BADVARTYPE},
      {VT_BYREF | VT_EMPTY, DISP_E_BADVARTYPE},
      {15, DISP_E_BADVARTYPE},
      {0x7FF, DISP_E_BADVARTYPE},
      {0x2000 | VT_I4, DISP_E_BADVARTYPE},  // a safe array: there are none here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    // For the by-reference rows this overwrites part of the pointer with 42, which is no usable
    // address, so VariantClear must reset such a variant without following the reference.
    v.lVal = 42;
    EXPECT_EQ(VariantClear(&v), c.expected);
    // Success leaves VT_EMPTY, a refusal the type that was set: VT_I4 becomes VT_EMPTY, while
    // 0x2000 | VT_I4 stays 0x2003.
    EXPECT_EQ(v.vt, c.expected == S_OK ? VARTYPE{VT_EMPTY} : c.vt);
  }
}

}  // namespace
