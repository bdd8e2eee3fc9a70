// The interface table, the class factory, the object kinds and the exports.
#include "com/class_factory.h"

#include <gtest/gtest.h>

#include "com/com_testing.h"
#include "com/exports.h"
#include "com/module.h"
#include "exec/startup.h"

namespace {

using com::CTravenorModule;

// Locks are counted for the whole module, so each test must give back all it took; one left over
// would make a later test's DllCanUnloadNow answer S_FALSE.
class ObjectTest : public testing::Test {
 protected:
  // Runs while m_registry still exists; the folders are set anew so that the next test's start-up
  // does not search this test's temporary folder.
  void TearDown() override {
    startup::SetFoldersForTesting(L"", L"");
    EXPECT_EQ(CTravenorModule::Instance().GetLockCount(), 0) << "an object or a lock was left behind";
  }
  // Start-up finds no FFmpeg program in an empty folder.
  void WithoutFFmpeg() {
    const std::wstring empty = m_registry.Dir().wstring() + L"/";
    startup::SetFoldersForTesting(empty, empty);
  }
  // The caller owns the reference and must release it, since a held one keeps the module locked.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  static IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_VideoConverter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  comtest::TempRegistry m_registry;
};

TEST_F(ObjectTest, InterfaceTableOrderAndIdentity) {
  IClassFactory* factory = Factory();
  IUnknown* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  factory->Release();
  // The converter has several IUnknown bases, so no direct downcast compiles. Going through void*
  // relies on IUnknown being answered with the IVideoConverter face, which the table's last entry
  // checks.
  auto* converter = static_cast<CVideoConverter*>(static_cast<IVideoConverter*>(static_cast<void*>(unknown)));

  // Faces are kept as void* so that raw addresses are compared, with no base adjustment.
  // IVideoConverter3 is reached through its CDualFace because the later interfaces derive from it
  // too and a direct cast would be ambiguous.
  struct Entry {
    const char* name;
    const IID* iid;
    void* face;
  } table[] = {
      {"IVideoConverter", &IID_IVideoConverter, static_cast<IVideoConverter*>(converter)},
      {"IVideoConverter2", &IID_IVideoConverter2, static_cast<IVideoConverter2*>(converter)},
      {"IVideoConverter3", &IID_IVideoConverter3,
       static_cast<IVideoConverter3*>(static_cast<com::CDualFace<IVideoConverter3, IID_IVideoConverter3>*>(converter))},
      {"IVideoConverter4", &IID_IVideoConverter4, static_cast<IVideoConverter4*>(converter)},
      {"IVideoConverter5", &IID_IVideoConverter5, static_cast<IVideoConverter5*>(converter)},
      {"IVideoConverter6", &IID_IVideoConverter6, static_cast<IVideoConverter6*>(converter)},
      {"IAudioTrackExtractor", &IID_IAudioTrackExtractor, static_cast<IAudioTrackExtractor*>(converter)},
      {"IAVInformationExtractor", &IID_IAVInformationExtractor, static_cast<IAVInformationExtractor*>(converter)},
      {"IAVInformationExtractor2", &IID_IAVInformationExtractor2, static_cast<IAVInformationExtractor2*>(converter)},
      {"IDispatch", &IID_IDispatch, static_cast<IVideoConverter*>(converter)},
      {"ITsyIntegrator", &IID_ITsyIntegrator, static_cast<ITsyIntegrator*>(converter)},
      {"IProvideClassInfo", &IID_IProvideClassInfo, static_cast<IProvideClassInfo*>(converter)},
      {"IUnknown: the first entry", &IID_IUnknown, static_cast<IVideoConverter*>(converter)},
  };
  for (const Entry& e : table) {
    SCOPED_TRACE(e.name);
    void* face = nullptr;
    ASSERT_EQ(unknown->QueryInterface(*e.iid, &face), S_OK);
    EXPECT_EQ(face, e.face);
    EXPECT_NE(face, static_cast<void*>(converter->MediaTranscoder()));
    // Every face answers the same IUnknown.
    void* identity = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(face)->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<void*>(unknown));
    // Both queries are paid back in each round, so that the final Release below reaches exactly 0.
    static_cast<IUnknown*>(identity)->Release();
    static_cast<IUnknown*>(face)->Release();
  }
  // The faces of IVideoConverter3 and of its descendants are distinct.
  EXPECT_NE(table[2].face, table[3].face);

  const IID unknownIid = {0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Starts as a non-null value to prove that the failed query clears the pointer rather than
  // leaving it alone.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(unknownIid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(ObjectTest, ClassObjectAndModuleLocks) {
  void* p = reinterpret_cast<void*>(1);
  // First an unknown class (an interface's id in its place), then the right class with an
  // interface the factory does not have: each has its own error code.
  EXPECT_EQ(DllGetClassObject(IID_IVideoConverter, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DllGetClassObject(CLSID_VideoConverter, IID_IVideoConverter, &p), E_NOINTERFACE);

  IClassFactory* first = Factory();
  IClassFactory* second = Factory();
  EXPECT_EQ(first, second);               // cached
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // held by a client
  first->Release();
  second->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IClassFactory* factory = Factory();
  // The server lock must outlast the reference released next, so the module stays in use with no
  // factory held.
  factory->LockServer(1);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Unlocks through a fresh reference. It is the same cached object, so the old pointer can
  // release it on the next line.
  Factory()->LockServer(0);
  factory->Release();  // the reference Factory() gave above
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  factory = Factory();
  IVideoConverter* converter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVideoConverter, reinterpret_cast<void**>(&converter)), S_OK);
  // Released before the check, so that S_FALSE can come from the converter's lock alone.
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a COM object holds a lock
  converter->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ObjectTest, FailedSetUpDestroysTheObject) {
  // Must come before CreateInstance, whose start-up then fails and yields E_FAIL.
  WithoutFFmpeg();
  IClassFactory* factory = Factory();
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IVideoConverter, &p), E_FAIL);
  EXPECT_EQ(p, nullptr);
  factory->Release();
  EXPECT_EQ(CTravenorModule::Instance().GetLockCount(), 0);  // its lock went with it
}

// An outer object that aggregates a converter and counts its references.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown itself, which makes this object the identity of the whole; other ids go to
  // the inner object, so inner must be set before they are asked for.
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG TSY_STDCALL AddRef() override { return ++refs; }
  // Never deletes: the object lives on the test's stack, and refs starts at 1 for the test's own
  // hold.
  ULONG TSY_STDCALL Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(ObjectTest, Aggregation) {
  Outer outer;
  IClassFactory* factory = Factory();
  void* p = nullptr;
  // An aggregated object may be asked for IUnknown alone at creation, because the outer object
  // needs the inner one's own IUnknown to control its lifetime.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IVideoConverter, &p), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  factory->Release();
  EXPECT_EQ(CTravenorModule::Instance().GetLockCount(), 1);

  IVideoConverter5* v5 = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IVideoConverter5, reinterpret_cast<void**>(&v5)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the face counts on the outer object
  IUnknown* identity = nullptr;
  // Asked through a face, IUnknown leads to the outer object. The count goes 1, 2 for v5, 3 for
  // identity, then back to 2 and 1 as they are released.
  ASSERT_EQ(v5->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  double time = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_UNKNOWN;
  EXPECT_EQ(v5->GetTimeProcessedEx(&time, &code), S_OK);
  v5->Release();
  EXPECT_EQ(outer.refs, 1u);

  EXPECT_EQ(outer.inner->Release(), 0u);  // the inner object goes
  EXPECT_EQ(CTravenorModule::Instance().GetLockCount(), 0);
}

TEST_F(ObjectTest, PlainFaceObjects) {
  struct Case {
    const char* name;
    bool ffmpeg;
  } cases[] = {{"with the FFmpeg program", true}, {"without the FFmpeg program", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders stay replaced until TearDown, so the case with FFmpeg has to come first in the
    // array.
    if (!c.ffmpeg) WithoutFFmpeg();
    IMediaTranscoder* face = nullptr;
    ASSERT_TRUE(CreateMediaTranscoder(&face));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // it holds no module lock
    auto& converter = static_cast<com::CMediaTranscoderFace*>(face)->Owner();
    // The test shares ownership of the sink, so the lines can still be read after
    // FreeMediaTranscoder has destroyed the converter and its logger.
    auto sink = comtest::InstallSink(converter);
    // Usable either way; only a working start-up fills the lists.
    EXPECT_EQ(face->GetNumberOfSupportedVideoFormats() > 0, c.ffmpeg);
    // Starts at 1.0 so that the 0.0 below shows the call wrote it.
    double progress = 1.0;
    EXPECT_EQ(face->GetProgress(&progress), 0);
    EXPECT_EQ(progress, 0.0);
    EXPECT_EQ(face->Save("/nonexistent/out.mp4", nullptr), -1);  // nothing opened
    FreeMediaTranscoder(face);
    // Exactly one destructor line: freeing the face destroys the converter behind it, and does so
    // once.
    EXPECT_EQ(sink->Count(L"~CVideoConverter"), 1u);
  }
  // Null is accepted by both: freeing it does nothing harmful, and creating into it reports false.
  FreeMediaTranscoder(nullptr);
  EXPECT_FALSE(CreateMediaTranscoder(nullptr));
}

}  // namespace
