// Save: file names and numbers as FFmpeg gets them, the refusals that start
// nothing, and the hand-over to the alternative encoders (the fixture is
// save_testing.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "converter/save_testing.h"

namespace {

using namespace savetest;

// Both names carry quotes, and the output and the picture end in a backslash, the characters that
// quoting can get wrong. The test compares what arrives after the argument text is split again, so
// quoting and splitting have to agree.
TEST_F(SaveTest, FileNamesRoundTripThroughTheSplitter) {
  CVideoConverter& c = *conv;
  const std::u16string in = u"/media/my clips/in \"x\" -y.avi";
  OpenAvi(c, in.c_str());
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 25, 1500000);
  Option(c, kArtworkFileName, u"C:\\art dir\\");
  const std::u16string out = u"out \"y\" z\\";
  const std::vector<std::wstring> args = Run(out.c_str());
  // Indexes up to 6 are read below, so a shorter list must end the test here. The arguments -y,
  // -strict and experimental take places 0 to 2, which puts the first -i at 3 and the picture's -i
  // at 5.
  ASSERT_GE(args.size(), 7u);
  EXPECT_EQ(args[3], L"-i");
  EXPECT_EQ(args[4], platform::Utf16ToWide(in).value());
  EXPECT_EQ(args[5], L"-i");
  // Here a drive letter is a protocol name to FFmpeg: the name is read from
  // the current folder instead.
  EXPECT_EQ(args[6], L"./C:\\art dir\\");
  EXPECT_EQ(args.back(), platform::Utf16ToWide(out).value());
}

TEST_F(SaveTest, NamesThatLookLikeOptionsStayNames) {
  CVideoConverter& c = *conv;
  Base(c);
  // Left bare, the name would arrive as FFmpeg's -f option; the leading ./ names the same file and
  // cannot be read as an option.
  const std::vector<std::wstring> args = Run(u"-f");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), L"./-f");
  // Relative names that FFmpeg would read as a protocol name the same local
  // file from the current folder, for the input as for the output.
  const std::pair<const char16_t*, const wchar_t*> protocols[] = {
      {u"pipe:1", L"./pipe:1"},
      {u"http://example.org/x.mp4", L"./http://example.org/x.mp4"},
      {u"clip:2.mp4", L"./clip:2.mp4"},
      {u":odd.mp4", L"./:odd.mp4"},
      {u"subfile,,start,0,end,9,,:x.mp4", L"./subfile,,start,0,end,9,,:x.mp4"},
      {u"/media/time:12.mp4", L"/media/time:12.mp4"},
  };
  // One name serves as input and output in turn, so one row checks both places. The row with
  // /media/time:12.mp4 stays as it is, because a slash comes before its colon and the part before
  // the colon is no protocol name.
  for (const auto& [name, received] : protocols) {
    SCOPED_TRACE(testing::PrintToString(received));
    OpenAvi(c, name);
    const std::vector<std::wstring> named = Run(name);
    ASSERT_GE(named.size(), 5u);
    EXPECT_EQ(named[4], received);
    EXPECT_EQ(named.back(), received);
  }
  EXPECT_EQ(command::QuoteFileName(L"plain.mp4"), L"\"plain.mp4\"");
  EXPECT_EQ(command::QuoteFileName(L"dir\\"), L"dir\\");
}

TEST_F(SaveTest, NumbersIgnoreTheLocale) {
  CVideoConverter& c = *conv;
  // With this facet a wide stream writes 2.25 as 2,25 and, grouping by three digits, 1500000 as
  // 1.500.000. FFmpeg could read neither as the number meant.
  struct GermanPunct : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale owns the facet and deletes it with its last reference. A locale built from a
  // facet has no name, so making it global leaves the C locale alone; that is why setlocale
  // follows as a second step.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GermanPunct));
  const bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  Base(c);
  c.SetTimeInterval(1.5, 2.25);
  const std::vector<std::wstring> args = Run();
  // Both locales are put back before the checks, so that the messages below and later tests do not
  // run under the German settings.
  std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
  // The start 1.5 and the duration 2.25 come out with two decimals and a point, the duration
  // first; the frame rate below has six decimals.
  EXPECT_TRUE(ContainsRun(args, {L"-t", L"2.25", L"-ss", L"1.50"})) << Utf8(Show(args));
  EXPECT_TRUE(ContainsRun(args, {L"-r", L"29.970030"})) << Utf8(Show(args));
  EXPECT_TRUE(ContainsRun(args, {L"-b:v", L"1500000"})) << Utf8(Show(args));
  // Without a German C locale installed only the C++ global locale differs.
  (void)cLocale;
}

TEST_F(SaveTest, RefusalsStartNothing) {
  struct Row {
    const char* name;
    std::function<void(CVideoConverter&)> setup;
    const char16_t* out;
    TTSYConverterErrorCode code;
    // Null where the row expects no particular log line; the row is then judged by its error code.
    const wchar_t* line;
  } rows[] = {
      {"unassigned video format",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(9, 352, 240, 25, 1500000);
       },
       u"out.mp4", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported video format or codec 9"},
      {"unsupported audio format",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputAudioFormat(5, 0, 0, 0);
       },
       u"out.mp4", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported audio format or codec 5"},
      {"no input", [](CVideoConverter&) {}, u"out.mp4", TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, nullptr},
      {"null output", Base, nullptr, TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, nullptr},
      {"empty output", Base, u"", TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, nullptr},
      {"text too long",
       [](CVideoConverter& c) {
         Base(c);
         // These 4096 characters are too long for the argument text, whereas the 3000 of
         // LongTextThatFitsIsStarted still pass.
         const std::u16string extra(4096, u'x');
         Option(c, kAdditionalCmdArgs, extra.c_str());
       },
       u"out.mp4", TSY_CONVERTER_ERROR_INTERNAL, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    // Bound after Fresh(), so that the reference is to the converter conv holds for this row.
    CVideoConverter& c = *conv;
    r.setup(c);
    platform::Bstr out(r.out);
    EXPECT_EQ(c.Save(out.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), r.code);
    EXPECT_EQ(c.m_pExe, nullptr);
    if (r.line) {
      EXPECT_TRUE(log->Has(r.line));
    }
    if (r.code == TSY_CONVERTER_ERROR_INTERNAL) {
      EXPECT_THAT(log->Lines(), ::testing::Contains(::testing::StartsWith(L"2 Argument text too long: ")));
    }
  }
  // One look after the loop covers the rows together: a single started run would have left the
  // record of its arguments.
  EXPECT_FALSE(fs::exists(Record()));
}

// An output that leads to the input file, whatever its spelling, would be
// truncated by FFmpeg before it is read: refused, nothing started, the input
// intact. Another file beside it is not refused.
TEST_F(SaveTest, OutputThatIsTheInputIsRefused) {
  const fs::path folder = *s_dir / "same";
  // The folder sub has to exist, or the spelling sub/../x.mkv would not resolve to the input.
  fs::create_directories(folder / "sub");
  const fs::path input = folder / "x.mkv";
  std::ofstream(input) << "the input";
  fs::create_symlink(input, folder / "link.mkv");
  fs::create_hard_link(input, folder / "hard.mkv");
  const fs::path before = fs::current_path();
  // The relative spellings lead to the input only while this is the current folder. The old one is
  // put back once the last run is over.
  fs::current_path(folder);
  const std::string absolute = input.string();
  // The hard link is a second name of the same file with nothing to follow, so comparing resolved
  // paths would miss it; the files' identity has to be compared.
  for (const std::string& out :
       {std::string("x.mkv"), std::string("./x.mkv"), absolute, (folder / "sub" / ".." / "x.mkv").string(),
        std::string("link.mkv"), std::string("hard.mkv")}) {
    SCOPED_TRACE(out);
    Fresh();
    CVideoConverter& c = *conv;
    Base(c);
    platform::AssignBstr(&c.m_bstrInFileName, u"x.mkv");
    const platform::Bstr name(platform::Utf8ToUtf16(out).value());
    EXPECT_EQ(c.Save(name.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
    EXPECT_EQ(c.m_pExe, nullptr);
  }
  EXPECT_FALSE(fs::exists(Record()));
  Fresh();
  Base(*conv);
  platform::AssignBstr(&conv->m_bstrInFileName, u"x.mkv");
  EXPECT_FALSE(Run(u"y.mkv").empty());
  fs::current_path(before);
  std::ifstream in(input);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "the input");
}

// The picture is a second input of FFmpeg, so writing the output over it would destroy it just as
// it would the main input. The spellings include a symbolic link, a hard link and a path through
// "." to the same file.
TEST_F(SaveTest, OutputThatIsTheJoinedPictureIsRefused) {
  const fs::path folder = *s_dir / "picture";
  fs::create_directories(folder);
  const fs::path picture = folder / "cover.jpg";
  std::ofstream(picture) << "the picture";
  fs::create_symlink(picture, folder / "link.mp4");
  fs::create_hard_link(picture, folder / "hard.mp4");
  for (const fs::path& out : {picture, folder / "link.mp4", folder / "hard.mp4", folder / "." / "cover.jpg"}) {
    SCOPED_TRACE(out.string());
    Fresh();
    CVideoConverter& c = *conv;
    Base(c);
    Option(c, kArtworkFileName, platform::Utf8ToUtf16(picture.string()).value().c_str());
    const platform::Bstr name(platform::Utf8ToUtf16(out.string()).value());
    EXPECT_EQ(c.Save(name.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
    EXPECT_EQ(c.m_pExe, nullptr);
  }
  EXPECT_FALSE(fs::exists(Record()));
  std::ifstream in(picture);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "the picture");
}

// Counterpart of the "text too long" row: 3000 characters are passed on whole, as one argument
// directly before the output name.
TEST_F(SaveTest, LongTextThatFitsIsStarted) {
  CVideoConverter& c = *conv;
  Base(c);
  const std::u16string extra(3000, u'x');
  Option(c, kAdditionalCmdArgs, extra.c_str());
  const std::vector<std::wstring> args = Run();
  EXPECT_TRUE(ContainsRun(args, {std::wstring(3000, L'x'), L"out.mp4"}));
}

// Stands in for an alternative encoder: it counts the offers, keeps the formats and names it was
// given, and answers with the two results set at construction. Accepting and starting are
// separate, so a test can have an encoder take the job and then fail to start it.
class RecordingEncoder : public ITranscoderExt {
 public:
  explicit RecordingEncoder(bool accepts, bool starts = true) : m_accepts(accepts), m_starts(starts) {}
  bool initialize(encoders::TEncoderJob*) override { return true; }
  bool isConversionPossible(BSTR, TTSYVideoFormatType video, TTSYAudioFormatType audio) override {
    ++asked;
    askedVideo = video, askedAudio = audio;
    return m_accepts;
  }
  bool startConversion(BSTR in, BSTR out) override {
    startedIn = platform::Utf16ToWide(in).value_or(L"");
    startedOut = platform::Utf16ToWide(out).value_or(L"");
    return m_starts;
  }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
  bool stopConversion() override { return true; }
  int asked = 0;
  std::int32_t askedVideo = 0, askedAudio = 0;
  std::wstring startedIn, startedOut;

 private:
  bool m_accepts, m_starts;
};

TEST_F(SaveTest, OffersTheJobToTheAlternativeEncodersInSlotOrder) {
  CVideoConverter& c = *conv;
  Base(c);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 352, 240, 25, 1500000);
  auto* unavailable = new RecordingEncoder(true);
  auto* disabled = new RecordingEncoder(true);
  auto* lame = new RecordingEncoder(true, false);
  // The slots own the encoders; the raw pointers stay usable until a slot is given another one.
  // Slots 0 and 1 each have one of their two flags false, which is enough for them to be passed
  // over.
  c.m_Encoders[0] = {true, false, std::unique_ptr<ITranscoderExt>(unavailable)};
  c.m_Encoders[1] = {false, true, std::unique_ptr<ITranscoderExt>(disabled)};
  c.m_Encoders[2] = {true, true, std::unique_ptr<ITranscoderExt>(lame)};
  platform::Bstr out(u"out.mp3");
  EXPECT_EQ(c.Save(out.get()), E_FAIL);  // it accepted, but could not start
  // A failed start leaves the error code at success, so the failure shows in the result of Save
  // alone.
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(unavailable->asked + disabled->asked, 0);
  // Settled before the offer, by the output's container: no video in MP3.
  EXPECT_EQ(lame->askedVideo, TSY_VIDEO_FORMAT_UNKNOWN);
  EXPECT_EQ(lame->startedIn, L"in.avi");
  EXPECT_EQ(lame->startedOut, L"out.mp3");
  // The encoder that failed to start stays the active one until Close() lets go of it.
  EXPECT_EQ(c.m_nActiveEncoder, kLameEncoderSlot);
  EXPECT_EQ(c.m_pActiveEncoder, lame);
  EXPECT_EQ(c.m_pExe, nullptr);

  EXPECT_EQ(c.Close(), S_OK);
  EXPECT_EQ(c.m_nActiveEncoder, kNoEncoder);

  // A slot that declines, or has no instance, leaves the job to FFmpeg.
  c.m_Encoders[2] = {true, true, std::make_unique<RecordingEncoder>(false)};
  c.m_Encoders[1] = {true, true, nullptr};
  const std::vector<std::wstring> args = Run();
  EXPECT_FALSE(args.empty());
  EXPECT_EQ(c.m_pActiveEncoder, nullptr);
}

}  // namespace
