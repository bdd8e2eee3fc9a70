// Late-bound calls through the dual faces: names, DISPIDs, arguments and
// the error answers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "com/com_testing.h"
#include "converter/automation/type_library.h"

namespace {

using comtest::Args;
using comtest::Text;

// Checks that late-bound callers reach the converter through its dual interfaces, with
// GetIDsOfNames and Invoke used as a scripting host uses them. The fixture keeps one converter
// object alive for the length of a test. A test takes a face of that object, packs arguments,
// invokes by DISPID and then reads the result VARIANT or the converter's fields to see what
// arrived. Positional arguments lie in rgvarg last first, so an argument error index counts back
// from the last argument. The final test takes its calls from the type description instead of a
// hand-written list.
class DispatchTest : public testing::Test {
 protected:
  // This reference keeps the object alive between calls. Face gives its own reference back at
  // once, so the pointers it returns are valid until TearDown.
  void SetUp() override { m_converter->InternalAddRef(); }
  void TearDown() override { m_converter->Release(); }

  template <class I>
  IDispatch* Face(const IID& iid) {
    void* p = nullptr;
    EXPECT_EQ(m_converter->QueryInterface(iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();  // the fixture holds the object
    return static_cast<IDispatch*>(static_cast<I*>(p));
  }

  // A failed lookup of whatever kind comes back as DISPID_UNKNOWN, so a test can compare the
  // answer with an id directly. The const_cast is there because GetIDsOfNames takes non-const
  // strings.
  static DISPID IdOf(IDispatch* face, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    return face->GetIDsOfNames(GUID_NULL, names, 1, 0, &id) == S_OK ? id : DISPID_UNKNOWN;
  }

  // Declared before the converter, so the temporary registry is in place when the converter is
  // constructed. TearDown releases the converter before the members are destroyed.
  comtest::TempRegistry m_registry;
  CVideoConverter* m_converter = new CVideoConverter;
};

TEST_F(DispatchTest, PropertyPutAndGetByNameInAnyCase) {
  IDispatch* face = Face<IVideoConverter>(IID_IVideoConverter);
  const DISPID title = IdOf(face, u"tItLe");
  // Fatal on failure, since the calls below invoke by this id.
  ASSERT_EQ(title, 0x65);

  Args put;
  put.Text(u"Sunrise");
  // A put goes through PutParams because automation passes the new value as a named argument with
  // the id DISPID_PROPERTYPUT. Reading the field afterwards shows that the text reached the object
  // and not just that the call returned S_OK.
  EXPECT_EQ(face->Invoke(title, GUID_NULL, 0, DISPATCH_PROPERTYPUT, put.PutParams(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(m_converter->m_bstrTitle), u"Sunrise");

  comtest::Var result;
  Args none;
  EXPECT_EQ(face->Invoke(title, GUID_NULL, 0, DISPATCH_PROPERTYGET, none.Params(), &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), u"Sunrise");

  // A host that asks for a method or a property alike (DISPATCH_METHOD |
  // DISPATCH_PROPERTYGET) reaches the getter too.
  m_converter->m_nInWidth = 640;
  comtest::Var width;
  EXPECT_EQ(face->Invoke(IdOf(face, u"OriginalVideoWidth"), GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                         none.Params(), &width, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(width.vt, VT_I4);
  EXPECT_EQ(width.lVal, 640);
}

TEST_F(DispatchTest, OutArgumentsOfGetTimeProcessedEx) {
  IDispatch* face = Face<IVideoConverter5>(IID_IVideoConverter5);
  // The calls below use the literal id 0x320, so the name must lead to that id first.
  ASSERT_EQ(IdOf(face, u"GetTimeProcessedEx"), 0x320);
  // Without a job the poll answers -1.0 (ended) and success; the arguments
  // come in holding other values, by reference to their type or to a
  // VARIANT.
  {
    SCOPED_TRACE("by reference to the values");
    // 7.0 and 5 differ from the expected -1.0 and success code, so an argument the call left alone
    // would fail the checks.
    double time = 7.0;
    LONG code = 5;
    Args args;
    args.Ref(VT_R8, &time).Ref(VT_I4, &code);
    EXPECT_EQ(face->Invoke(0x320, GUID_NULL, 0, DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(time, -1.0);
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  }
  {
    SCOPED_TRACE("by reference to variants");
    // The variant starts as a text, so the call has to change its type as well as its value:
    // VT_BSTR becomes VT_R8.
    comtest::Var time(u"old text");
    comtest::Var code(LONG{5});
    Args args;
    args.Ref(VT_VARIANT, static_cast<VARIANT*>(&time)).Ref(VT_VARIANT, static_cast<VARIANT*>(&code));
    EXPECT_EQ(face->Invoke(0x320, GUID_NULL, 0, DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(time.vt, VT_R8);
    EXPECT_EQ(time.dblVal, -1.0);
    EXPECT_EQ(code.vt, VT_I4);
    EXPECT_EQ(code.lVal, 0);
  }
}

TEST_F(DispatchTest, DispidTenDependsOnTheFace) {
  // The two fields get different texts, so the answer to DISPID 0xa shows which property a face
  // reached: the output's file name or the input's format name.
  m_converter->m_bstrOutFileName = SysAllocString(u"/out/file.mp4");
  m_converter->m_bstrInFormatName = SysAllocString(u"mov,mp4,m4a");
  struct Case {
    const char* face;
    IDispatch* dispatch;
    std::u16string expected;
    const char16_t* name;
  } cases[] = {
      {"IVideoConverter", Face<IVideoConverter>(IID_IVideoConverter), u"/out/file.mp4", u"outFileName"},
      {"IDispatch", Face<IVideoConverter>(IID_IDispatch), u"/out/file.mp4", u"outFileName"},
      {"IVideoConverter2", Face<IVideoConverter2>(IID_IVideoConverter2), u"mov,mp4,m4a", u"OriginalFileFormat"},
      {"IVideoConverter3", Face<IVideoConverter3>(IID_IVideoConverter3), u"mov,mp4,m4a", u"OriginalFileFormat"},
      {"IVideoConverter6", Face<IVideoConverter6>(IID_IVideoConverter6), u"mov,mp4,m4a", u"OriginalFileFormat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    comtest::Var result;
    Args none;
    EXPECT_EQ(c.dispatch->Invoke(0xa, GUID_NULL, 0, DISPATCH_PROPERTYGET, none.Params(), &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Text(result.bstrVal), c.expected);
    // The name has to lead back to the same id on the same face, so lookup and Invoke agree about
    // what 0xa means there.
    EXPECT_EQ(IdOf(c.dispatch, c.name), 0xa);
  }
  // Names belong to a face too: the property that owns 0xa on one face is unknown by name on the
  // other.
  EXPECT_EQ(IdOf(Face<IVideoConverter2>(IID_IVideoConverter2), u"outFileName"), DISPID_UNKNOWN);
  EXPECT_EQ(IdOf(Face<IVideoConverter>(IID_IVideoConverter), u"OriginalFileFormat"), DISPID_UNKNOWN);
}

TEST_F(DispatchTest, ErrorAnswers) {
  IDispatch* v4 = Face<IVideoConverter4>(IID_IVideoConverter4);
  IDispatch* info = Face<IAVInformationExtractor>(IID_IAVInformationExtractor);
  const IID someIid = IID_IVideoConverter;
  struct Case {
    const char* name;
    IDispatch* face;
    DISPID id;
    WORD flags;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They fill an
    // Args made fresh for each case.
    void (*args)(Args&);
    // Chooses PutParams over Params. With an empty argument list this is how the case of named
    // arguments to a method without parameters is made.
    bool put;
    const IID* riid;
    HRESULT expected;
    // The index is a position in rgvarg, which runs backwards. For "text for a number" the text is
    // the second of four arguments, so its index is 4 - 1 - 1 = 2; a bad last argument has index
    // 0.
    UINT argErr;  // checked when not ~0u
  } cases[] = {
      {"unknown DISPID", v4, 0x999, DISPATCH_METHOD, [](Args&) {}, false, &GUID_NULL, DISP_E_MEMBERNOTFOUND, ~0u},
      {"DISPID of another face", v4, 0x1f4, DISPATCH_METHOD, [](Args&) {}, false, &GUID_NULL, DISP_E_MEMBERNOTFOUND,
       ~0u},
      {"put of a get-only property", v4, 0xc, DISPATCH_PROPERTYPUT, [](Args& a) { a.Long(1); }, true, &GUID_NULL,
       DISP_E_MEMBERNOTFOUND, ~0u},
      {"too few arguments", v4, 0x7, DISPATCH_METHOD, [](Args& a) { a.Long(1).Long(2); }, false, &GUID_NULL,
       DISP_E_BADPARAMCOUNT, ~0u},
      {"too many arguments", v4, 0x5, DISPATCH_METHOD, [](Args& a) { a.Long(1); }, false, &GUID_NULL,
       DISP_E_BADPARAMCOUNT, ~0u},
      {"a number for a record", v4, 0x2bc, DISPATCH_METHOD, [](Args& a) { a.Long(0).Long(0); }, false, &GUID_NULL,
       DISP_E_TYPEMISMATCH, 0},
      {"text for a number", v4, 0x7, DISPATCH_METHOD, [](Args& a) { a.Long(1).Text(u"loud").Long(44100).Long(2); },
       false, &GUID_NULL, DISP_E_TYPEMISMATCH, 2},
      {"a number for a text", v4, 0x1, DISPATCH_METHOD, [](Args& a) { a.Long(1); }, false, &GUID_NULL,
       DISP_E_TYPEMISMATCH, 0},
      {"negative unsigned", info, 0x1fb, DISPATCH_METHOD, [](Args& a) { a.Long(-1); }, false, &GUID_NULL,
       DISP_E_OVERFLOW, 0},
      {"named arguments to a method without parameters", v4, 0x5, DISPATCH_METHOD, [](Args&) {}, true, &GUID_NULL,
       DISP_E_NONAMEDARGS, ~0u},
      {"an interface in riid", v4, 0x5, DISPATCH_METHOD, [](Args&) {}, false, &someIid, DISP_E_UNKNOWNINTERFACE, ~0u},
      {"the operation fails", v4, 0x1, DISPATCH_METHOD, [](Args& a) { a.Text(u"/tmp/out.mp4"); }, false, &GUID_NULL,
       DISP_E_EXCEPTION, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    c.args(args);
    // Starts at the value that stands for "not checked" in the table, so an index that Invoke
    // never wrote cannot pass for 0 or 2.
    UINT argErr = ~0u;
    EXCEPINFO info{};
    comtest::Var result;
    const HRESULT hr =
        c.face->Invoke(c.id, *c.riid, 0, c.flags, c.put ? args.PutParams() : args.Params(), &result, &info, &argErr);
    EXPECT_EQ(hr, c.expected);
    if (c.argErr != ~0u) {
      EXPECT_EQ(argErr, c.argErr);
    }
    // DISP_E_EXCEPTION says merely that the member itself failed; the member's own HRESULT travels
    // in the EXCEPINFO.
    if (hr == DISP_E_EXCEPTION) {
      EXPECT_EQ(info.scode, E_FAIL);  // Save without an input
    }
  }

  // Names: the member and its parameters; an unknown one answers unknown.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"setoutputaudioformat"), const_cast<LPOLESTR>(u"Channels"),
                      const_cast<LPOLESTR>(u"Volume")};
  DISPID ids[3] = {};
  // The first name is the member's and the others are looked up among its parameters. One unknown
  // name fails the whole call, yet the ids of the known names are still filled in.
  EXPECT_EQ(v4->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0x7);
  // A parameter's id is its position counted from 0: Format 0, Bitrate 1, SampleRate 2, Channels
  // 3.
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

// Named arguments by the parameter ids GetIDsOfNames gives, mixed with
// positional ones as automation lays them out: the named ones first in
// rgvarg, then the positional ones last first.
TEST_F(DispatchTest, NamedArgumentsGoWhereTheirIdsPutThem) {
  IDispatch* face = Face<IVideoConverter>(IID_IVideoConverter);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"SetOutputAudioFormat"), const_cast<LPOLESTR>(u"Channels"),
                      const_cast<LPOLESTR>(u"SampleRate"), const_cast<LPOLESTR>(u"Bitrate"),
                      const_cast<LPOLESTR>(u"Format")};
  DISPID ids[5] = {};
  // The ids come back in the order of the names, so ids[1] to ids[4] are 3, 2, 1 and 0. The cases
  // below depend on this.
  ASSERT_EQ(face->GetIDsOfNames(GUID_NULL, names, 5, 0, ids), S_OK);
  struct Case {
    const char* name;
    std::vector<LONG> values;   // in rgvarg order
    // May be shorter than values; the values left over are positional. In "two positional, two
    // named" 1 goes to Channels and 22050 to SampleRate, and the rest, read backwards, gives
    // Format 4 and Bitrate 64000.
    std::vector<DISPID> named;  // ids of the first values
    HRESULT expected;
    LONG format, bitrate, sampleRate, channels;
    // Position in rgvarg of the offending named argument. In "named twice" the first Channels is
    // accepted and the second, at 1, is reported. With Bitrate named beside three positional
    // values, those already fill parameters 0 to 2, so the named one at 0 is at fault.
    UINT argErr;
  } cases[] = {
      {"all named, any order", {2, 48000, 128000, 3}, {ids[1], ids[2], ids[3], ids[4]}, S_OK, 3, 128000, 48000, 2, ~0u},
      {"two positional, two named", {1, 22050, 64000, 4}, {ids[1], ids[2]}, S_OK, 4, 64000, 22050, 1, ~0u},
      {"named where a positional one is", {2, 0, 0, 0}, {ids[3]}, DISP_E_PARAMNOTFOUND, -9, -9, -9, -9, 0},
      {"named twice", {2, 2, 0, 0}, {ids[1], ids[1]}, DISP_E_PARAMNOTFOUND, -9, -9, -9, -9, 1},
      {"an id beyond the parameters", {2, 0, 0, 0}, {7}, DISP_E_PARAMNOTFOUND, -9, -9, -9, -9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the four fields a value that no successful case uses. A refused call must leave all of
    // them at -9, which shows that the method did not run with part of its arguments.
    m_converter->SetOutputAudioFormat(-9, -9, -9, -9);
    std::vector<VARIANTARG> args(c.values.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      VariantInit(&args[i]);
      args[i].vt = VT_I4;
      args[i].lVal = c.values[i];
    }
    // DISPPARAMS holds a non-const pointer to the ids while the case is const, so the ids are
    // copied. The copy and args must outlive the Invoke below, as params merely points at them.
    std::vector<DISPID> named = c.named;
    DISPPARAMS params{args.data(), named.data(), static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    UINT argErr = ~0u;
    EXPECT_EQ(face->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr), c.expected);
    // On success the index must still be ~0u, so Invoke leaves it alone unless an argument is at
    // fault.
    EXPECT_EQ(argErr, c.argErr);
    EXPECT_EQ(m_converter->m_nAudioFormat, c.format);
    EXPECT_EQ(m_converter->m_nAudioBitrate, c.bitrate);
    EXPECT_EQ(m_converter->m_nSampleRate, c.sampleRate);
    EXPECT_EQ(m_converter->m_nChannels, c.channels);
  }
}

// Texts into numbers convert as automation converts them; what is no
// number stays a type mismatch.
TEST_F(DispatchTest, TextsConvertToNumbers) {
  IDispatch* face = Face<IVideoConverter>(IID_IVideoConverter);
  struct Case {
    const char16_t* text;
    HRESULT expected;
    // The year expected after the call. Halves round to the even neighbour: 1994.5 gives 1994 and
    // 1995.5 gives 1996. 99999999999 is a number but beyond a 32-bit LONG, and 1e400 is beyond a
    // double, so both overflow rather than mismatch.
    LONG year;
  } cases[] = {
      {u"1995", S_OK, 1995},
      {u"  2001 ", S_OK, 2001},
      {u"-12", S_OK, -12},
      {u"+7", S_OK, 7},
      {u"1994.5", S_OK, 1994},
      {u"1995.5", S_OK, 1996},
      {u"2e3", S_OK, 2000},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"19 95", DISP_E_TYPEMISMATCH, 0},
      {u"nineteen", DISP_E_TYPEMISMATCH, 0},
      {u"inf", DISP_E_TYPEMISMATCH, 0},
      {u"0x7C3", DISP_E_TYPEMISMATCH, 0},
      {u"99999999999", DISP_E_OVERFLOW, 0},
      {u"1e400", DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    // Narrowing character by character works for the trace because the texts are plain ASCII.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // Puts the year back to 0, so a refused text must leave 0 behind and not the year of the case
    // before.
    m_converter->put_Year(0);
    Args put;
    put.Text(c.text);
    EXPECT_EQ(face->Invoke(0x68, GUID_NULL, 0, DISPATCH_PROPERTYPUT, put.PutParams(), nullptr, nullptr, nullptr),
              c.expected);
    // -1 is not an expected year, so a getter that wrote nothing would be noticed.
    LONG year = -1;
    m_converter->get_Year(&year);
    EXPECT_EQ(year, c.year);
  }
  // A double parameter keeps the fraction.
  Args interval;  // StartOffset, Duration
  interval.Text(u"1.25").Text(u"2.5");
  EXPECT_EQ(face->Invoke(0x8, GUID_NULL, 0, DISPATCH_METHOD, interval.Params(), nullptr, nullptr, nullptr), S_OK);
  // 1.25 and 2.5 have exact binary forms, so comparing for equality is sound here.
  EXPECT_EQ(m_converter->m_dStartOffset, 1.25);
  EXPECT_EQ(m_converter->m_dIntervalDuration, 2.5);
}

TEST_F(DispatchTest, NumbersAreCoerced) {
  IDispatch* face = Face<IVideoConverter>(IID_IVideoConverter);
  Args args;  // Format, Width, Height, FrameRate, Bitrate
  // The types differ from the parameters' on purpose: a short and doubles go into integer
  // parameters and a long into the frame rate. 720.5 and 577.5 both lie halfway, and one goes down
  // and the other up, which rules out plain rounding up as well as truncation.
  args.Short(13).Double(720.5).Double(577.5).Long(25).Double(1.5e6);
  EXPECT_EQ(face->Invoke(0x6, GUID_NULL, 0, DISPATCH_METHOD, args.Params(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(m_converter->m_nVideoFormat, TSY_VIDEO_FORMAT_DVD);
  EXPECT_EQ(m_converter->m_nWidth, 720);   // half to even
  EXPECT_EQ(m_converter->m_nHeight, 578);  // half to even
  EXPECT_EQ(m_converter->m_dFrameRate, 25.0);
  EXPECT_EQ(m_converter->m_nVideoBitrate, 1500000);
}

// Looks the record up in version 1.0 of the type library, with locale 0. A failed lookup is
// recorded without stopping the test, and the caller then gets whatever pointer the lookup left,
// null if it wrote none.
IRecordInfo* RecordInfoOf(const GUID& record) {
  IRecordInfo* info = nullptr;
  EXPECT_EQ(GetRecordInfoFromGuids(LIBID_Travenor, 1, 0, 0, record, &info), S_OK);
  return info;
}

// Reads the field by its name through IRecordInfo and not through the C++ struct, so the type
// description's field names and offsets are tested along with the value.
LONG LongField(IRecordInfo* info, void* record, const char16_t* name) {
  comtest::Var v;
  EXPECT_EQ(info->GetField(record, name, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  return v.lVal;
}

// The two stream records travel through Invoke as VT_RECORD: out of
// GetInputVideoStream and GetInputAudioStream, into AddOutputVideoFormat and
// AddOutputAudioFormat, by value or by reference, filled through their
// IRecordInfo as a scripting host fills them.
TEST_F(DispatchTest, StreamRecordsTravelAsVtRecord) {
  TAudioStreamEntry first, second;
  first.Options = {2, 1, 64000, 44100, 1, 8, 86018, TSY_AUDIO_FORMAT_UNKNOWN};
  second.Options = {3, 2, 96000, 48000, 2, 8, 86018, TSY_AUDIO_FORMAT_UNKNOWN};
  // The streams are planted directly in the converter, so no media file has to be opened. The two
  // audio entries differ in index and sample rate, which lets the checks below tell them apart.
  m_converter->m_InAudioStreams = {first, second};
  TVideoStreamEntry video;
  video.Options = {1,
                   0,
                   320,
                   240,
                   200000,
                   25.0,
                   0,
                   13,
                   TSY_VIDEO_FORMAT_UNKNOWN,
                   K_MEDIA_CONTAINER_UNKNOWN,
                   K_MEDIA_CODEC_ID_UNKNOWN};
  m_converter->m_InVideoStreams = {video};
  IDispatch* info = Face<IAVInformationExtractor>(IID_IAVInformationExtractor);
  IDispatch* extended = Face<IVideoConverter4>(IID_IVideoConverter4);
  IRecordInfo* audioType = RecordInfoOf(GUID_TTSYAudioStreamOptions);
  IRecordInfo* videoType = RecordInfoOf(GUID_TTSYVideoStreamOptions);

  // Out: the second audio stream, as a record the result owns.
  comtest::Var stream;
  Args index;
  // Stream numbers count from 0 here, so 1 asks for the second entry, the one with 48000 and index
  // 2.
  index.Long(1);
  ASSERT_EQ(info->Invoke(0x1f6, GUID_NULL, 0, DISPATCH_METHOD, index.Params(), &stream, nullptr, nullptr), S_OK);
  ASSERT_EQ(stream.vt, VT_RECORD);
  // Fatal, because the field reads and the later PutField work on the record's raw memory and need
  // it to be of the audio type.
  ASSERT_TRUE(audioType->IsMatchingType(stream.brecVal.pRecInfo));
  EXPECT_EQ(LongField(stream.brecVal.pRecInfo, stream.brecVal.pvRecord, u"nSampleRate"), 48000);
  EXPECT_EQ(LongField(stream.brecVal.pRecInfo, stream.brecVal.pvRecord, u"nIndex"), 2);

  // In: that record, given the output format, by value; then the first
  // stream by reference.
  comtest::Var aac(LONG{TSY_AUDIO_FORMAT_AAC});
  // Changes the record in place in the memory that the result variant refers to. The call below
  // passes that same memory, so it carries the new format together with the stream's other fields.
  ASSERT_EQ(audioType->PutField(0, stream.brecVal.pvRecord, u"nFormatType", &aac), S_OK);
  {
    Args add;
    add.Long(2).Record(stream.brecVal.pRecInfo, stream.brecVal.pvRecord);
    EXPECT_EQ(extended->Invoke(0x2bd, GUID_NULL, 0, DISPATCH_METHOD, add.Params(), nullptr, nullptr, nullptr), S_OK);
  }
  // A copy, so setting the format leaves the test's own entry unchanged.
  TTSYAudioStreamOptions byRef = first.Options;
  byRef.nFormatType = TSY_AUDIO_FORMAT_MP3;
  {
    Args add;
    add.Long(1).RecordRef(audioType, &byRef);
    EXPECT_EQ(extended->Invoke(0x2bd, GUID_NULL, 0, DISPATCH_METHOD, add.Params(), nullptr, nullptr, nullptr), S_OK);
  }
  // Outputs are kept in the order they were added: the record passed by value first, then the one
  // by reference. The size check is fatal because the lines below index into the vector.
  ASSERT_EQ(m_converter->m_OutAudioStreams.size(), 2u);
  EXPECT_EQ(m_converter->m_OutAudioStreams[0].Options.nSampleRate, 48000);
  EXPECT_EQ(m_converter->m_OutAudioStreams[0].Options.nFormatType, TSY_AUDIO_FORMAT_AAC);
  EXPECT_EQ(m_converter->m_OutAudioStreams[1].Options.nFormatType, TSY_AUDIO_FORMAT_MP3);

  // The video record: a format left to the container and codec fields.
  comtest::Var picture;
  Args zero;
  zero.Long(0);
  ASSERT_EQ(info->Invoke(0x1f7, GUID_NULL, 0, DISPATCH_METHOD, zero.Params(), &picture, nullptr, nullptr), S_OK);
  ASSERT_EQ(picture.vt, VT_RECORD);
  EXPECT_EQ(LongField(picture.brecVal.pRecInfo, picture.brecVal.pvRecord, u"nWidth"), 320);
  comtest::Var unknown(LONG{TSY_VIDEO_FORMAT_UNKNOWN}), mp4(LONG{K_MEDIA_CONTAINER_MP4}),
      high(LONG{K_MEDIA_CODEC_ID_H264_HIGH});
  // With the format type unknown, the converter has to work it out from the other two fields: the
  // MP4 container and the H.264 high codec together give TSY_VIDEO_FORMAT_MP4_H264_HIGH.
  ASSERT_EQ(videoType->PutField(0, picture.brecVal.pvRecord, u"nFormatType", &unknown), S_OK);
  ASSERT_EQ(videoType->PutField(0, picture.brecVal.pvRecord, u"nContainerType", &mp4), S_OK);
  ASSERT_EQ(videoType->PutField(0, picture.brecVal.pvRecord, u"nVideoCodecType", &high), S_OK);
  Args addVideo;
  addVideo.Long(7).Record(videoType, picture.brecVal.pvRecord);
  EXPECT_EQ(extended->Invoke(0x2bc, GUID_NULL, 0, DISPATCH_METHOD, addVideo.Params(), nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(m_converter->m_OutVideoStreams.size(), 1u);
  EXPECT_EQ(m_converter->m_OutVideoStreams[0].Options.nFormatType, TSY_VIDEO_FORMAT_MP4_H264_HIGH);
  // The index comes from the call's first argument, 7, and replaces the one in the record, while
  // the width of 320 is taken from the record.
  EXPECT_EQ(m_converter->m_OutVideoStreams[0].Options.nIndex, 7);
  EXPECT_EQ(m_converter->m_OutVideoStreams[0].Options.nWidth, 320);
}

TEST_F(DispatchTest, RecordArgumentsOfTheWrongKind) {
  IDispatch* extended = Face<IVideoConverter4>(IID_IVideoConverter4);
  IRecordInfo* audioType = RecordInfoOf(GUID_TTSYAudioStreamOptions);
  IRecordInfo* videoType = RecordInfoOf(GUID_TTSYVideoStreamOptions);
  TTSYAudioStreamOptions audio{};
  struct Case {
    const char* name;
    // A std::function and not a function pointer as in ErrorAnswers, because these lambdas capture
    // the record infos and the audio record.
    std::function<void(Args&)> record;
  } cases[] = {
      {"the other record type", [&](Args& a) { a.Record(audioType, &audio); }},
      {"a number", [&](Args& a) { a.Long(3); }},
      {"no record", [&](Args& a) { a.RecordRef(videoType, nullptr); }},
      {"no record information", [&](Args& a) { a.RecordRef(nullptr, &audio); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    args.Long(0);
    c.record(args);
    // Starts away from 0, so the check below proves that Invoke wrote the index.
    UINT argErr = 99;
    EXPECT_EQ(extended->Invoke(0x2bc, GUID_NULL, 0, DISPATCH_METHOD, args.Params(), nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);  // the record, the last argument
  }
  // A refused record must not leave an output entry behind.
  EXPECT_TRUE(m_converter->m_OutVideoStreams.empty());
}

// Argument values that every operation accepts, by the description.
void DefaultArgs(const com::Operation& op, Args& args, std::vector<std::unique_ptr<comtest::Var>>& refs) {
  // Adds the arguments in declared order. The out arguments live in refs, which the caller must
  // keep until Invoke has returned, because args merely points at them. Each one is allocated by
  // itself, so its address stays the same when the vector grows.
  for (UINT i = 0; i < op.ArgCount(); ++i) {
    const com::Param& p = op.params[i];
    if (p.dir == com::ParamDir::IN) {
      // Static, because args is used after this function has returned and may still refer to the
      // record's memory.
      static const TTSYVideoStreamOptions video{};
      static const TTSYAudioStreamOptions audio{};
      // Both records have the type VT_RECORD, so the name decides which of them the parameter
      // takes.
      if (p.type.vt == VT_RECORD && p.type.name == "TTSYVideoStreamOptions")
        args.Record(RecordInfoOf(GUID_TTSYVideoStreamOptions), &video);
      else if (p.type.vt == VT_RECORD)
        args.Record(RecordInfoOf(GUID_TTSYAudioStreamOptions), &audio);
      else if (p.type.vt == VT_BSTR)
        args.Text(u"/nonexistent/in.mp4");
      else if (p.type.vt == VT_R8)
        args.Double(0);
      else
        args.Long(0);
      continue;
    }
    auto& ref = refs.emplace_back(std::make_unique<comtest::Var>());
    // An in-out argument is read before it is written, so it needs a type on entry that converts
    // to the parameter's. A pure out argument is left as it was constructed.
    if (p.dir == com::ParamDir::INOUT) ref->vt = p.type.vt == VT_BSTR ? VT_BSTR : VT_I4;
    args.Ref(VT_VARIANT, static_cast<VARIANT*>(ref.get()));
  }
}

TEST_F(DispatchTest, EveryOperationOfEveryFaceAnswersByItsDispid) {
  for (const com::Interface* type : com::DualInterfaces()) {
    void* p = nullptr;
    ASSERT_EQ(m_converter->QueryInterface(type->iid, &p), S_OK);
    // The loop has no C++ type for the face, so it works on the raw pointer. That is possible
    // because a dual interface derives from IDispatch, and IDispatch from IUnknown.
    auto* unknown = static_cast<IUnknown*>(p);
    IDispatch* face = nullptr;
    // Checks that the face answers IDispatch at all. The pointer is given back at once and is not
    // the one used for the calls.
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&face)), S_OK);
    face->Release();
    // The face's own IDispatch: the one QI gave, not the object's IDispatch.
    face = static_cast<IDispatch*>(p);
    for (std::size_t n = 0; n < type->TotalOps(); ++n) {
      const com::Operation& op = type->OpAt(n);
      SCOPED_TRACE(
          testing::Message() << std::string(type->name, type->name + std::char_traits<char16_t>::length(type->name))
                             << " op " << n << " dispid " << op.dispid);
      EXPECT_EQ(IdOf(face, op.name), op.dispid);
      // Comparing with a u16string compares the characters and not the addresses. The name lookup
      // above has already been checked for these two; they are left out of the call alone.
      if (op.kind == com::OpKind::METHOD &&
          (op.name == std::u16string(u"Save") || op.name == std::u16string(u"SaveFrame")))
        continue;  // they would start the FFmpeg program
      Args args;
      std::vector<std::unique_ptr<comtest::Var>> refs;
      DefaultArgs(op, args, refs);
      const WORD flags = op.kind == com::OpKind::METHOD    ? DISPATCH_METHOD
                         : op.kind == com::OpKind::PROPGET ? DISPATCH_PROPERTYGET
                                                           : DISPATCH_PROPERTYPUT;
      comtest::Var result;
      EXCEPINFO info{};
      const HRESULT hr =
          face->Invoke(op.dispid, GUID_NULL, 0, flags,
                       op.kind == com::OpKind::PROPPUT ? args.PutParams() : args.Params(), &result, &info, nullptr);
      // The operation itself may fail, for example because the input does not exist. What must not
      // appear are the answers that mean the description and Invoke disagree about the id, the
      // argument count or the types.
      EXPECT_NE(hr, DISP_E_MEMBERNOTFOUND);
      EXPECT_NE(hr, DISP_E_BADPARAMCOUNT);
      EXPECT_NE(hr, DISP_E_TYPEMISMATCH);
      // The result's type is compared after a success alone, since a failed call need not fill the
      // result.
      if (op.RetVal() && SUCCEEDED(hr)) {
        EXPECT_EQ(result.vt, op.RetVal()->type.vt);
      }
    }
    // Gives back the reference from QueryInterface, which was held for the whole walk over this
    // face.
    unknown->Release();
  }
}

}  // namespace
