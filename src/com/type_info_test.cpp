// Type information: the class, its interfaces, the records and the
// enumerations, as hosts read them.
#include <gtest/gtest.h>

#include "com/com_test_util.h"

namespace {

std::u16string Name(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
  std::u16string text = comtest::Text(name);
  SysFreeString(name);
  return text;
}

class TypeInfoTest : public testing::Test {
 protected:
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
  ASSERT_EQ(attr->cImplTypes, std::size(expected));
  cls->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < std::size(expected); ++i) {
    HREFTYPE href = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(i, &href), S_OK);
    ITypeInfo* face = nullptr;
    ASSERT_EQ(cls->GetRefTypeInfo(href, &face), S_OK);
    EXPECT_EQ(Name(face), expected[i].name);
    ASSERT_EQ(face->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, *expected[i].iid);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    face->ReleaseTypeAttr(attr);
    INT flags = -1;
    ASSERT_EQ(cls->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0);
  }
}

TEST_F(TypeInfoTest, OperationsWithTheirNamesDispidsAndParameters) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(static_cast<IVideoConverter5*>(m_converter)->GetTypeInfo(0, 0, &info), S_OK);
  EXPECT_EQ(Name(info), u"IVideoConverter5");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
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
    if (fd->memid == 0x320) {
      found = true;
      EXPECT_EQ(fd->invkind, INVOKE_FUNC);
      ASSERT_EQ(fd->cParams, 2);
      EXPECT_EQ(fd->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FOUT);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_R8);
      const TYPEDESC* code = fd->lprgelemdescParam[1].tdesc.lptdesc;
      ASSERT_EQ(code->vt, VT_USERDEFINED);
      ITypeInfo* enumeration = nullptr;
      ASSERT_EQ(info->GetRefTypeInfo(code->hreftype, &enumeration), S_OK);
      EXPECT_EQ(Name(enumeration), u"TTSYConverterErrorCode");
      VARDESC* vd = nullptr;
      ASSERT_EQ(enumeration->GetVarDesc(9, &vd), S_OK);
      EXPECT_EQ(vd->lpvarValue->lVal, TSY_CONVERTER_ERROR_DECODE_FAILED);
      EXPECT_EQ(Name(enumeration, vd->memid), u"TSY_CONVERTER_ERROR_DECODE_FAILED");
      enumeration->ReleaseVarDesc(vd);

      BSTR names3[3] = {};
      UINT got = 0;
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
    info->ReleaseFuncDesc(fd);
  }
  EXPECT_TRUE(found);
}

TEST_F(TypeInfoTest, RecordLayout) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(static_cast<IVideoConverter4*>(m_converter)->GetTypeInfo(0, 0, &info), S_OK);
  // AddOutputVideoFormat's second parameter is the record.
  for (UINT i = 0;; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    if (fd->memid != 0x2bc) {
      info->ReleaseFuncDesc(fd);
      continue;
    }
    ITypeInfo* record = nullptr;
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
    EXPECT_EQ(vd->oInst, offsetof(TTSYVideoStreamOptions, dFrameRate));
    EXPECT_EQ(vd->elemdescVar.tdesc.vt, VT_R8);
    record->ReleaseVarDesc(vd);
    break;
  }
}

}  // namespace
