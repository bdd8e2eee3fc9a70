// The AMD encoder (encoders_tests): the job record it fills (AtiJobRecord)
// and its worker against a scripted XCode service (AtiEncoderTest). The
// service itself and conversions through the installed component are in
// tests/amd_service_test.cpp, amd_cli_test.cpp and amd_converter_test.cpp.
#include "encoders/amd_transcoder.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/video_converter.h"
#include "platform/apartment.h"
#include "platform/bstr.h"

namespace {

using namespace ati;

// ---- The job record ----

// Defaults whose every field is recognisable, so that a field left alone
// shows.
TJobRecord MarkedDefaults() {
  TJobRecord r;
  // Each four-byte field gets 7000 plus its own offset, so the field at 48 reads 7048. A value
  // written to the wrong field, or copied from another one, therefore stands out.
  for (std::size_t offset = 0; offset < kJobRecordBytes; offset += 4) r.Set(offset, 7000 + static_cast<int>(offset));
  return r;
}
// Must keep the same formula as MarkedDefaults: it is the expected value of a field that the job
// left alone.
std::int32_t Default(std::size_t offset) { return 7000 + static_cast<std::int32_t>(offset); }

// A 4:3 job at 640x480 and 1000000 bits per second. The audio bit rate, sample rate and channels
// are not set here; the audio test sets them itself.
CAtiTranscoder::TJobSettings Settings(std::int32_t format, std::int32_t width = 640, std::int32_t height = 480) {
  CAtiTranscoder::TJobSettings s;
  s.nVideoFormat = format;
  s.nWidth = width;
  s.nHeight = height;
  s.nVideoBitrate = 1000000;
  s.nInDARx = 4;
  s.nInDARy = 3;
  s.nAudioFormat = TSY_AUDIO_FORMAT_AAC;
  return s;
}

// A tie goes down: 712 is 44 * 16 + 8 and gives 704, while 713 gives 720. By the same rule 8
// becomes 0 and 9 becomes 16, so a very small size can round to nothing.
TEST(AtiJobRecord, SizesGoToTheNearestMultipleOfSixteen) {
  struct Case {
    std::int32_t in, out;
  };
  for (const Case c :
       {Case{700, 704}, {712, 704}, {360, 352}, {720, 720}, {713, 720}, {711, 704}, {9, 16}, {8, 0}, {0, 0}, {1, 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CAtiTranscoder::RoundTo16(c.in), c.out);
    // The same number serves as width and height, which shows that both fields pass through the
    // same rounding.
    const TJobRecord r = CAtiTranscoder::MakeJobRecord(MarkedDefaults(), Settings(21, c.in, c.in));
    EXPECT_EQ(r.Get(kJobWidth), c.out);
    EXPECT_EQ(r.Get(kJobHeight), c.out);
  }
}

TEST(AtiJobRecord, EveryFormatRowWritesItsFields) {
  constexpr std::int32_t K = -1;  // the default stays
  struct Row {
    // Expected field values in the order of the checks below; format is the number of the video
    // format asked for.
    std::int32_t format, codec, profile, gop, bframes, ceiling;
  };
  const Row rows[] = {
      {1, 6, 0, 50, 1, 1},   {2, 20, 0, K, 1, 1},   {13, 5, 0, K, 1, 1},   {14, 1, 0, K, 1, 1},
      {21, 21, 3, 25, 0, 1}, {22, 21, 2, 25, 0, 1}, {31, 22, 4, 50, 0, 0}, {41, 12, 3, 25, 1, 1},
      {42, 12, 0, 25, 0, 1}, {51, 6, 0, 25, 0, 1},  {54, 7, 0, 25, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const TJobRecord r = CAtiTranscoder::MakeJobRecord(MarkedDefaults(), Settings(row.format));
    EXPECT_EQ(r.Get(kJobVideoCodec), row.codec);
    EXPECT_EQ(r.Get(kJobProfile), row.profile);
    // Formats 2, 13 and 14 do not write the GOP size, so the marked default must come through,
    // 7000 plus the field's offset.
    EXPECT_EQ(r.Get(kJobGopSize), row.gop == K ? Default(kJobGopSize) : row.gop);
    EXPECT_EQ(r.Get(kJobBFrames), row.bframes);
    EXPECT_EQ(r.Get(kJobRateCeiling), row.ceiling);
    EXPECT_EQ(r.Get(kJobScale), 1);
    EXPECT_EQ(r.Get(kJobScaleQuality), 50);
    EXPECT_EQ(r.Get(kJobDeinterlace), 0);
    EXPECT_EQ(r.Get(kJobBitrate), 1000000);
    // The peak is twice the bit rate, 2 * 1000000 here; the overflow test below covers its upper
    // limit.
    EXPECT_EQ(r.Get(kJobPeakBitrate), 2000000);
    // Fields the job does not write keep the service's defaults.
    for (std::size_t offset : {0u, 4u, 40u, 52u, 60u, 80u, 96u, 116u, 120u, 156u})
      EXPECT_EQ(r.Get(offset), Default(offset));
  }
  // Any other format keeps the defaults of the format fields; field 48 gets
  // its first value.
  for (std::int32_t format : {0, 3, 6, 55}) {
    SCOPED_TRACE(format);
    const TJobRecord r = CAtiTranscoder::MakeJobRecord(MarkedDefaults(), Settings(format));
    for (std::size_t offset :
         {kJobVideoCodec, kJobProfile, kJobGopSize, kJobBFrames, kJobRateCeiling, kJobScale, kJobScaleQuality})
      EXPECT_EQ(r.Get(offset), Default(offset)) << offset;
    // Settings describes a 4:3 picture, whose first value is 1. Aspect and size are written even
    // for a format that has no row of its own.
    EXPECT_EQ(r.Get(kJobAspect), 1);
    EXPECT_EQ(r.Get(kJobWidth), 640);
  }
}

TEST(AtiJobRecord, AspectCodeFollowsTheDisplayAndFrameClasses) {
  struct Case {
    const char* name;
    std::int32_t darX, darY, width, height;
    std::int32_t first;    // H.264 main: the first value
    std::int32_t byFrame;  // XviD: A
  };
  const Case cases[] = {
      {"16:9 shown, 16:9 frame", 16, 9, 1280, 720, 5, 6},
      {"16:9 shown at 720x576 (frame 1.25, class 4:3)", 16, 9, 720, 576, 5, 4},
      {"16:9 shown, 14:9 frame", 16, 9, 704, 448, 5, 10},
      {"4:3 shown, 16:9 frame", 4, 3, 1280, 720, 1, 8},
      {"4:3 shown, 4:3 frame", 4, 3, 640, 480, 1, 2},
      {"4:3 shown, 14:9 frame", 4, 3, 704, 448, 1, 9},
      {"14:9 shown", 14, 9, 640, 480, 9, 9},
      {"8:5 shown is 14:9 above 14/9", 8, 5, 1280, 720, 10, 10},
      {"3:2 shown is 14:9 below 14/9", 3, 2, 1280, 720, 9, 9},
      {"2.35 shown is 16:9", 235, 100, 640, 480, 5, 4},
      {"no display ratio", 0, 0, 640, 480, 0, 0},
      {"display ratio over zero", 16, 0, 640, 480, 0, 0},
      {"no frame ratio", 16, 9, 640, 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAtiTranscoder::TJobSettings s = Settings(TSY_VIDEO_FORMAT_MP4_H264_MAIN, c.width, c.height);
    s.nInDARx = c.darX;
    s.nInDARy = c.darY;
    EXPECT_EQ(CAtiTranscoder::MakeJobRecord(MarkedDefaults(), s).Get(kJobAspect), c.first);
    // Only the format changes between the two records, so a difference in the code comes from the
    // format's own rule.
    s.nVideoFormat = TSY_VIDEO_FORMAT_AVI_XVID;
    EXPECT_EQ(CAtiTranscoder::MakeJobRecord(MarkedDefaults(), s).Get(kJobAspect), c.byFrame);
  }
}

// The codec is written in every case, and formats without a code of their own, such as -1, get 0
// like AAC. The other three fields are written only when the setting is not zero.
TEST(AtiJobRecord, AudioFields) {
  struct Case {
    std::int32_t format, bitrate, rate, channels;
    std::int32_t codec;
  };
  for (const Case c : {Case{TSY_AUDIO_FORMAT_MP3, 0, 0, 0, 2},
                       {TSY_AUDIO_FORMAT_MP2, 0, 0, 0, 1},
                       {20, 0, 0, 0, 3},
                       {21, 0, 0, 0, 3},
                       {22, 0, 0, 0, 3},
                       {TSY_AUDIO_FORMAT_AAC, 0, 0, 0, 0},
                       {-1, 0, 0, 0, 0},
                       {TSY_AUDIO_FORMAT_MP3, 192000, 48000, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.bitrate);
    CAtiTranscoder::TJobSettings s = Settings(TSY_VIDEO_FORMAT_AVI_XVID);
    s.nAudioFormat = c.format;
    s.nAudioBitrate = c.bitrate;
    s.nSampleRate = c.rate;
    s.nChannels = c.channels;
    const TJobRecord r = CAtiTranscoder::MakeJobRecord(MarkedDefaults(), s);
    EXPECT_EQ(r.Get(kJobAudioCodec), c.codec);
    // Zero means "not given" and leaves the service's default; the last row gives all three values
    // and expects them unchanged.
    EXPECT_EQ(r.Get(kJobAudioBitrate), c.bitrate ? c.bitrate : Default(kJobAudioBitrate));
    EXPECT_EQ(r.Get(kJobSampleRate), c.rate ? c.rate : Default(kJobSampleRate));
    EXPECT_EQ(r.Get(kJobChannels), c.channels ? c.channels : Default(kJobChannels));
  }
}

// Twice 2000000000 is 4000000000, more than a signed 32-bit field can hold; without the limit the
// peak would wrap to a negative number.
TEST(AtiJobRecord, PeakBitRateThatWouldOverflowStaysAtTheLargest) {
  CAtiTranscoder::TJobSettings s = Settings(21);
  s.nVideoBitrate = 2000000000;
  EXPECT_EQ(CAtiTranscoder::MakeJobRecord(MarkedDefaults(), s).Get(kJobPeakBitrate), 2147483647);
}

// ---- The encoder with a scripted service ----

struct Line {
  std::int32_t level;
  std::wstring text;
};

// Collects the log for the tests. The encoder's worker writes while the test reads, so each access
// to the lines takes the lock.
class RecordingLogger : public logs::CLogger {
 public:
  // Level 5 has to be let through, because the tests wait for lines of that level, such as the
  // progress line.
  std::int32_t GetLevel() override { return 5; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    EXPECT_STREQ(tag, L"ATI");
    m_lines.push_back({level, text});
  }
  // The level and the whole text must match; part of a line is not enough.
  bool Has(std::int32_t level, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Line& l : m_lines)
      if (l.level == level && l.text == text) return true;
    return false;
  }
  // Returns a copy made under the lock, so the caller can walk through it while the worker goes on
  // adding lines.
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }

 private:
  std::mutex m_lock;
  std::vector<Line> m_lines;
};

// How the scripted service behaves.
struct Script {
  // kSucceeds and both failing kinds return from Run at once and differ in what GetStatus shows
  // afterwards: kFails raises the failure flag for one poll, kKeepsFailing on each poll.
  // kRunsUntilEnded stays in Run until EndJob is called.
  enum Run { kSucceeds, kFails, kKeepsFailing, kRunsUntilEnded };
  // With the values as they stand the service is installed, has hardware and accepts each call; a
  // test changes just what it is about.
  std::int32_t installed = 1;
  std::int32_t hardware = 1;
  std::int32_t sourceStatus = 0;
  std::int32_t createJob = 0;
  std::int32_t setRecord = 0;
  std::int32_t errorCode = 0;
  Run run = kSucceeds;

  // What happened, from any thread.
  std::mutex lock;
  // Signalled when running, ended or runReturned changes. Waiters test the flag itself, so a
  // change made before they began to wait is not missed.
  std::condition_variable changed;
  bool ended = false;  // EndJob was called
  bool running = false;
  // Stays set after a job. A test that starts another one clears it first, or GetStatus would
  // report the new job as ended before its Run.
  bool runReturned = false;
  int services = 0;  // alive
  int created = 0;
  int makeable = -1;  // services that can still be made; -1 without limit
  // The thread that made the encoder, and where the service was made and
  // called: never on that thread, always in a single-threaded apartment
  // entered on the encoder's own thread.
  std::thread::id host;
  int callsOnHostThread = 0;
  int callsOutsideApartment = 0;
  int calls = 0;
  // The bytes of the latest SetJobRecord call, kept here because the service is gone by the time a
  // test looks at them.
  TJobRecord record;

  // Called under `lock`.
  void Note() {
    ++calls;
    if (std::this_thread::get_id() == host) ++callsOnHostThread;
    if (platform::CurrentApartment() != platform::ApartmentKind::kSingleThreaded || !platform::IsInApartment())
      ++callsOutsideApartment;
  }
};

// Plays the service as Script directs and reports back into it. Results are stored in the script
// and not in the service, which is destroyed as soon as its last reference is released, often
// before the test checks anything.
class ScriptedService final : public IXCodeService {
 public:
  explicit ScriptedService(Script& s) : m_s(s) {
    // Counts the living and the made services separately: services must return to zero, while
    // created only grows.
    std::lock_guard<std::mutex> lock(m_s.lock);
    ++m_s.services;
    ++m_s.created;
  }
  HRESULT TSY_STDCALL QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG TSY_STDCALL AddRef() override { return ++m_refs; }
  // The last release destroys the object while the guard is still held. The guard refers to the
  // script's mutex and n is a local, so nothing in this function reads a member after the delete.
  ULONG TSY_STDCALL Release() override {
    const ULONG n = --m_refs;
    if (n == 0) {
      std::lock_guard<std::mutex> lock(m_s.lock);
      --m_s.services;
      delete this;
    }
    return n;
  }
  std::int32_t GetVersion(std::int32_t*) override { return E_NOTIMPL; }
  std::int32_t IsInstalled(std::int32_t* installed) override {
    Note();
    *installed = m_s.installed;
    return 0;
  }
  std::int32_t CreateJob(const char*, const char*, void*, void*) override {
    Note();
    return m_s.createJob;
  }
  // Stores the record even when the script has it refused, so the refusal is decided by the return
  // value alone.
  std::int32_t SetJobRecord(const void* record) override {
    Note();
    std::memcpy(m_s.record.data(), record, kJobRecordBytes);
    return m_s.setRecord;
  }
  // The number in a reserved name is its slot, counted from QueryInterface as 0. The order of
  // these methods is the interface's order, which makes EndJob, between 16 and 18, slot 17.
  std::int32_t Reserved7() override { return E_NOTIMPL; }
  std::int32_t GetDefaults(void* record) override {
    Note();
    TJobRecord r;
    // The one field set by hand. It answers the question about hardware during initialize, and a
    // later test finds it again in the job record to show that the defaults carry over.
    r.Set(kJobHardware, m_s.hardware);
    std::memcpy(record, r.data(), kJobRecordBytes);
    return 0;
  }
  std::int32_t Reserved9() override { return E_NOTIMPL; }
  // The source data is filled in whatever the status, so a refusal of the source can come only
  // from the status.
  std::int32_t GetSourceInfo(void* record, const char*) override {
    Note();
    TSourceRecord r;
    r.Set(kSourceWidth, 320);
    r.Set(kSourceHeight, 240);
    r.Set(kSourceDuration, 2000);
    r.SetDouble(kSourceFrameRate, 25.0);
    r.Set(kSourceSampleRate, 44100);
    std::memcpy(record, r.data(), kSourceRecordBytes);
    return m_s.sourceStatus;
  }
  std::int32_t Reserved11() override { return E_NOTIMPL; }
  std::int32_t Reserved12() override { return E_NOTIMPL; }
  // Announces the start, blocks if the script says so, then announces the return. Waiting on the
  // condition gives up the lock, which is what lets GetStatus and EndJob work during a blocked
  // run.
  std::int32_t Run() override {
    std::unique_lock<std::mutex> lock(m_s.lock);
    m_s.running = true;
    m_s.changed.notify_all();
    if (m_s.run == Script::kRunsUntilEnded) m_s.changed.wait(lock, [this] { return m_s.ended; });
    m_s.running = false;
    m_s.runReturned = true;
    m_s.changed.notify_all();
    return 0;
  }
  std::int32_t Reserved14() override { return E_NOTIMPL; }
  std::int32_t GetStatus(void* status) override {
    TStatusRecord s;
    std::lock_guard<std::mutex> lock(m_s.lock);
    s.Set(kStatusPercent, 40);
    // The job counts as ended once Run has returned. The percentage stays at 40 even then, so the
    // end has to be recognised by the flag.
    const bool done = m_s.runReturned;
    s.Set(kStatusEnded, done ? 1 : 0);
    if (done && m_s.run == Script::kKeepsFailing) s.Set(kStatusFailed, 1);
    // The flag is remembered in the service, not in the script, so each new service can show its
    // failure once. After that poll the status says ended without failed.
    if (done && m_s.run == Script::kFails && !m_failShown) {
      s.Set(kStatusFailed, 1);
      m_failShown = true;
    }
    std::memcpy(status, s.data(), kStatusRecordBytes);
    return 0;
  }
  std::int32_t Reserved16() override { return E_NOTIMPL; }
  // Asks the run to stop and returns only after it has: ended is set first, then the wait gives up
  // the lock so that Run can wake and clear running. If no run is active it returns at once.
  std::int32_t EndJob() override {
    std::unique_lock<std::mutex> lock(m_s.lock);
    // Calls the script's Note directly, since the lock is already held; the service's own Note
    // would try to take it a second time.
    m_s.Note();
    m_s.ended = true;
    m_s.changed.notify_all();
    m_s.changed.wait(lock, [this] { return !m_s.running; });
    return 0;
  }
  std::int32_t Reserved18() override { return E_NOTIMPL; }
  std::int32_t GetErrorCode(std::int32_t* code) override {
    Note();
    *code = m_s.errorCode;
    return 0;
  }

 private:
  void Note() {
    std::lock_guard<std::mutex> lock(m_s.lock);
    m_s.Note();
  }

  Script& m_s;
  // Starts at one, the reference that belongs to whoever made the service; the count is atomic
  // because it is changed without the script's lock.
  std::atomic<ULONG> m_refs{1};
  bool m_failShown = false;
};

// The process's threads; 0 where they are not counted (the Windows build of
// these tests, which speaks to the system only through the platform layer).
std::size_t ThreadCount() {
  std::size_t n = 0;
#ifndef _WIN32
  // Linux lists one directory entry per thread here; the names beginning with a dot are the
  // directory itself and its parent.
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
#endif
  return n;
}

// Connects a converter, a recording logger and a scripted service. A test sets up the script,
// calls Make, initializes the encoder with the converter and starts jobs; the worker reports into
// script and logger, and the helpers wait for it with a limit of ten seconds.
class AtiEncoderTest : public ::testing::Test {
 protected:
  AtiEncoderTest() {
    // The converter's first logger is deleted before its pointer is replaced. The fixture keeps
    // the new one as a plain pointer for reading and does not delete it at the end.
    delete converter.m_pLogger;
    logger = new RecordingLogger();
    converter.m_pLogger = logger;
    converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    converter.m_nAudioFormat = TSY_AUDIO_FORMAT_AAC;
    // The output size and bit rate are left at zero, so starting a job has to take them from the
    // input values below.
    converter.m_nWidth = 0;
    converter.m_nHeight = 0;
    converter.m_nVideoBitrate = 0;
    converter.m_nInWidth = 320;
    converter.m_nInHeight = 240;
    converter.m_nInVideoBitrate = 800000;
    converter.m_nInDARx = 4;
    converter.m_nInDARy = 3;
    // With two seconds, the scripted 40 % becomes the position 0.8.
    converter.m_dDuration = 2.0;
  }

  // The encoder of the calling thread, the host's.
  std::unique_ptr<CAtiTranscoder> Make(std::int32_t gpu = 0, const char* name = "Test card") {
    CAtiTranscoder::TOutside outside;
    // The card's answer and name are captured by value, because the encoder calls this after Make
    // has returned.
    outside.testGpu = [gpu, name](std::string* out) {
      *out = name;
      return gpu;
    };
    {
      // The host thread is recorded before the encoder exists, so that even the first service call
      // is compared with the right thread.
      std::lock_guard<std::mutex> lock(script.lock);
      script.host = std::this_thread::get_id();
    }
    outside.createService = [this]() -> IXCodeService* {
      {
        std::lock_guard<std::mutex> lock(script.lock);
        script.Note();
        // The attempt is noted even if it fails. A limit counts down to zero and then gives null;
        // -1 is left alone and never runs out.
        if (script.makeable == 0) return nullptr;
        if (script.makeable > 0) --script.makeable;
      }
      // The inner block has released the lock by now, as it must: the service's constructor takes
      // the same mutex.
      return new ScriptedService(script);
    };
    auto encoder = std::make_unique<CAtiTranscoder>(std::move(outside));
    // Without this margin a service that keeps both flags set is given up after a time that
    // depends on the duration alone, which keeps that case short.
    encoder->SetStuckMarginForTesting(0);
    return encoder;
  }

  // Polls until the job has ended; false if it does not within 10 s.
  bool WaitForEnd(CAtiTranscoder& encoder, TTSYConverterErrorCode* code, bool* result) {
    // A position of -1 means that no job is running. It is set before each call, so a running job
    // has to overwrite it, and code and result come from the poll that saw the end. A thousand
    // polls of 10 ms make the ten seconds.
    for (int i = 0; i < 1000; ++i) {
      double position = -1.0;
      *code = TSY_CONVERTER_ERROR_SUCCESS;
      *result = encoder.getProgress(&position, code);
      if (position == -1.0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits up to 10 s for a log line.
  bool WaitForLine(std::int32_t level, const std::wstring& text) {
    // Five hundred rounds of 20 ms, which is ten seconds; used to wait until the worker has taken
    // a status poll and logged it.
    for (int i = 0; i < 500; ++i) {
      if (logger->Has(level, text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void WaitUntilRunning() {
    std::unique_lock<std::mutex> lock(script.lock);
    ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(10), [this] { return script.running; }));
  }

  // The encoders are locals of the tests, so they and their workers are gone before the converter
  // and the script they refer to are destroyed.
  CVideoConverter converter;
  RecordingLogger* logger = nullptr;
  Script script;
  platform::Bstr input{u"/media/in.mp4"};
  platform::Bstr output{u"/media/out.mp4"};
};

TEST_F(AtiEncoderTest, InitializeAnswersByCardAndService) {
  struct Case {
    const char* name;
    // gpu is the answer of the card test. Of the values tried only 0 leads on to the service; 3 is
    // logged as unsupported, -1 as unknown and without a card name, and 1 just as not ready.
    std::int32_t gpu, installed, hardware;
    bool available;
    std::vector<Line> lines;  // in order, after the processor figure
  };
  const std::vector<Case> cases = {
      {"ready card, service with hardware",
       0,
       1,
       1,
       true,
       {{4, L"AMD card: Test card"}, {4, L"HW acceleration enabled"}}},
      {"service without hardware", 0, 1, 0, false, {{4, L"AMD card: Test card"}}},
      {"service not installed", 0, 0, 1, false, {{4, L"AMD card: Test card"}, {3, L"XCode service not installed"}}},
      {"unsupported card",
       3,
       1,
       1,
       false,
       {{2, L"Unsupported AMD card"}, {4, L"AMD card: Test card"}, {2, L"AMD/ATI GPU not ready."}}},
      {"state unknown", -1, 1, 1, false, {{2, L"testAtiGPU() returned kGpu_Unknown"}, {2, L"AMD/ATI GPU not ready."}}},
      {"another answer", 1, 1, 1, false, {{4, L"AMD card: Test card"}, {2, L"AMD/ATI GPU not ready."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.installed = c.installed;
    script.hardware = c.hardware;
    // A new logger for each row, so that the exact count of lines below is not upset by earlier
    // rows.
    delete converter.m_pLogger;
    logger = new RecordingLogger();
    converter.m_pLogger = logger;
    auto encoder = Make(c.gpu);
    EXPECT_EQ(encoder->initialize(&converter), c.available);
    const std::vector<Line> lines = logger->Lines();
    // One line more than listed, for the processor figure that comes first.
    ASSERT_EQ(lines.size(), c.lines.size() + 1);
    EXPECT_EQ(lines[0].level, 4);
    // Finding the text at position 0 is a test for the beginning of the line. The number after it
    // depends on the machine, so only the beginning and the unit are compared.
    EXPECT_EQ(lines[0].text.rfind(L"   CPU performance: ", 0), 0u);
    EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - 2), L" U");
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(lines[i + 1].level, c.lines[i].level) << i;
      EXPECT_EQ(lines[i + 1].text, c.lines[i].text) << i;
    }
    EXPECT_EQ(script.services, 0) << "the service is released";
  }
  auto encoder = Make();
  // Without a converter there is nothing to set up, and initialize answers false.
  EXPECT_FALSE(encoder->initialize(nullptr));
}

TEST_F(AtiEncoderTest, OffersOnlyItsFormatsAndReadableSources) {
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  // The same formats that have a row in the record test; the second list holds values for which
  // the record would keep its defaults.
  for (std::int32_t format : {1, 2, 13, 14, 21, 22, 31, 41, 42, 51, 54}) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(
        encoder->isConversionPossible(input.get(), static_cast<TTSYVideoFormatType>(format), TSY_AUDIO_FORMAT_AAC));
  }
  for (std::int32_t format : {-1, 0, 3, 6, 55}) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(
        encoder->isConversionPossible(input.get(), static_cast<TTSYVideoFormatType>(format), TSY_AUDIO_FORMAT_AAC));
  }
  EXPECT_TRUE(logger->Has(4, L"Source params: duration=2000 width=320 height=240 framerate=25.0000 audiorate=44100"));
  // Changed on a living encoder and seen by the next question, as the source is asked about anew
  // on each offer. The format is one accepted above, so only the source can cause the refusal.
  script.sourceStatus = -5;
  EXPECT_FALSE(encoder->isConversionPossible(input.get(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC));
  EXPECT_TRUE(logger->Has(2, L"Cant setup source: -5 ATI skipped."));
  // The encoder still exists here: it does not hold on to a service between its questions.
  EXPECT_EQ(script.services, 0);
}

// Follows a job from start to end code for each way the service can behave. A refused job, a
// refused record and a failed run give three different codes, and result is true for success
// alone.
TEST_F(AtiEncoderTest, JobsEndWithTheirCodes) {
  struct Case {
    const char* name;
    std::int32_t createJob, setRecord;
    Script::Run run;
    int makeable;  // services, the initialize question's included
    TTSYConverterErrorCode code;
    const wchar_t* line;  // level 2, or null
  };
  const Case cases[] = {
      {"success", 0, 0, Script::kSucceeds, -1, TSY_CONVERTER_ERROR_SUCCESS, nullptr},
      {"job refused", 1, 0, Script::kSucceeds, -1, TSY_CONVERTER_ERROR_INTERNAL, L"Transcoder error"},
      {"record refused", 0, 1, Script::kSucceeds, -1, TSY_CONVERTER_ERROR_INVALID_PRESET, L"Encoder error code: 4"},
      {"service reports a failure", 0, 0, Script::kFails, -1, TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE, nullptr},
      {"service keeps both flags", 0, 0, Script::kKeepsFailing, -1, TSY_CONVERTER_ERROR_INTERNAL,
       L"XCode service does not end the job"},
      {"no service on the worker", 0, 0, Script::kSucceeds, 1, TSY_CONVERTER_ERROR_INTERNAL,
       L"Cannot find encoder service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is complete before the encoder is made, since the worker reads it on a thread of
    // its own.
    script.createJob = c.createJob;
    script.setRecord = c.setRecord;
    script.errorCode = 4;
    script.run = c.run;
    // These flags are left over from the row before and would make the new job look finished, or
    // ended, from the start.
    script.runReturned = false;
    script.ended = false;
    script.makeable = c.makeable;
    script.callsOnHostThread = script.callsOutsideApartment = 0;
    converter.m_dDuration = 0.0;  // the bound on stuck flags is then the margin alone
    auto encoder = Make();
    ASSERT_TRUE(encoder->initialize(&converter));
    ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    bool result = false;
    ASSERT_TRUE(WaitForEnd(*encoder, &code, &result));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(result, c.code == TSY_CONVERTER_ERROR_SUCCESS);
    if (c.line) {
      EXPECT_TRUE(logger->Has(2, c.line));
    }
    // Once the end has been reported, stopping finds nothing running and answers true.
    EXPECT_TRUE(encoder->stopConversion());
    // Destroying the encoder finishes its worker, so the counters below have their final values.
    encoder.reset();
    EXPECT_EQ(script.services, 0) << "the service is released";
    // With a limit of one, initialize uses up the only service and the worker gets none, so there
    // is no job to end and the flag stays false.
    EXPECT_EQ(script.ended, c.makeable != 1) << "slot 17 ends every job the worker's service took";
    EXPECT_EQ(script.callsOnHostThread, 0);
    EXPECT_EQ(script.callsOutsideApartment, 0);
  }
}

// Whatever apartment the host's thread is in (none, a single-threaded or
// the multithreaded one), the encoder's questions and its job leave it as
// it was and never make or call the service on it; the service's every call
// is in a single-threaded apartment of the encoder's own thread. Afterwards
// the host's thread can still enter either kind.
TEST_F(AtiEncoderTest, TheHostThreadsApartmentIsNeverChanged) {
  using platform::ApartmentKind;
  struct Case {
    const char* name;
    ApartmentKind host;
  };
  for (const Case c : {Case{"no apartment", ApartmentKind::kNone},
                       {"single-threaded", ApartmentKind::kSingleThreaded},
                       {"multithreaded", ApartmentKind::kMultithreaded}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(script.lock);
      script.calls = script.callsOnHostThread = script.callsOutsideApartment = 0;
      script.runReturned = false;
      script.ended = false;
    }
    // A host thread of its own, so that no apartment of an earlier case or
    // test lingers on it.
    std::thread([&] {
      if (c.host != ApartmentKind::kNone) {
        // The host enters its apartment before the encoder is made, so the encoder meets it as a
        // thread already in use.
        ASSERT_EQ(platform::CoInitializeEx(nullptr, c.host), S_OK);
      }
      {
        // The block destroys the encoder before the host leaves its apartment, so the destructor
        // is covered by the comparison that follows.
        auto encoder = Make();
        EXPECT_EQ(platform::CurrentApartment(), c.host) << "after the encoder was made";
        ASSERT_TRUE(encoder->initialize(&converter));
        EXPECT_EQ(platform::CurrentApartment(), c.host) << "after initialize";
        EXPECT_TRUE(encoder->isConversionPossible(input.get(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC));
        EXPECT_EQ(platform::CurrentApartment(), c.host) << "after isConversionPossible";
        ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
        TTSYConverterErrorCode code;
        bool result = false;
        ASSERT_TRUE(WaitForEnd(*encoder, &code, &result));
        EXPECT_TRUE(result);
        EXPECT_EQ(platform::CurrentApartment(), c.host) << "after the job";
      }
      EXPECT_EQ(platform::CurrentApartment(), c.host) << "after the encoder was destroyed";
      // Balances the host's own entry. Being in no apartment afterwards shows that the encoder
      // added no entry to this thread.
      if (c.host != ApartmentKind::kNone) platform::CoUninitialize();
      EXPECT_EQ(platform::CurrentApartment(), ApartmentKind::kNone) << "the host's own entry was the only one";
      for (ApartmentKind kind : {ApartmentKind::kMultithreaded, ApartmentKind::kSingleThreaded}) {
        // By the COM rules a first entry gives S_OK, while a thread still in an apartment gets
        // another result. Trying both kinds in turn shows that nothing was left behind.
        EXPECT_EQ(platform::CoInitializeEx(nullptr, kind), S_OK);
        platform::CoUninitialize();
      }
    }).join();
    std::lock_guard<std::mutex> lock(script.lock);
    // The lower bound gives the zeros below their meaning: calls did take place, and none of them
    // was on the wrong thread or outside an apartment.
    EXPECT_GE(script.calls, 6) << "made and asked at initialize and the offer, made and run for the job";
    EXPECT_EQ(script.callsOnHostThread, 0);
    EXPECT_EQ(script.callsOutsideApartment, 0);
    EXPECT_EQ(script.services, 0);
  }
}

TEST_F(AtiEncoderTest, StartSettlesTheConverterAndWritesTheRecord) {
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
  // These three were zero before the start and now hold the input's size and bit rate, in the
  // converter itself and not just in the record.
  EXPECT_EQ(converter.m_nWidth, 320);
  EXPECT_EQ(converter.m_nHeight, 240);
  EXPECT_EQ(converter.m_nVideoBitrate, 800000);
  TTSYConverterErrorCode code;
  bool result;
  // The worker fills the record, so it is read only after the job has ended.
  ASSERT_TRUE(WaitForEnd(*encoder, &code, &result));
  EXPECT_EQ(script.record.Get(kJobBitrate), 800000);
  EXPECT_EQ(script.record.Get(kJobPeakBitrate), 1600000);
  EXPECT_EQ(script.record.Get(kJobWidth), 320);
  EXPECT_EQ(script.record.Get(kJobHeight), 240);
  EXPECT_EQ(script.record.Get(kJobHardware), 1) << "the defaults carry over";
  EXPECT_TRUE(logger->Has(5, L"<== SaveWithAti"));
}

TEST_F(AtiEncoderTest, RunningJobRefusesASecondStartAndStaysActive) {
  // The run never ends by itself. When the test leaves, the encoder's destruction calls EndJob and
  // so lets Run return.
  script.run = Script::kRunsUntilEnded;
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
  EXPECT_FALSE(encoder->stopConversion()) << "a job that has not reached the worker yet is running too";
  WaitUntilRunning();
  EXPECT_FALSE(encoder->startConversion(input.get(), output.get()));
  EXPECT_FALSE(encoder->stopConversion());
  // The position comes from the last status the worker polled. Waiting for the line makes sure the
  // 40 % has arrived before it is asked for.
  ASSERT_TRUE(WaitForLine(5, L"XCode progress: 40%"));
  double position = -1.0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_TRUE(encoder->getProgress(&position, &code));
  EXPECT_DOUBLE_EQ(position, 0.8) << "40 % of 2 s";
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

TEST_F(AtiEncoderTest, UnknownDurationGivesPositionZeroWhileRunning) {
  script.run = Script::kRunsUntilEnded;
  // A percentage of an unknown length gives no position. Zero is expected and not -1, because -1
  // would tell the host that the job is over.
  converter.m_dDuration = -1.0;
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
  WaitUntilRunning();
  // Wait for a poll that has taken the service's 40 %.
  double position = -1.0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  ASSERT_TRUE(WaitForLine(5, L"XCode progress: 40%"));
  EXPECT_TRUE(encoder->getProgress(&position, &code));
  EXPECT_EQ(position, 0.0);
}

TEST_F(AtiEncoderTest, SecondStartRightAfterTheFirstIsRefused) {
  // The worker may not have taken the job lock yet when the second start
  // comes; it is refused all the same, and the first job runs to its end.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The round before left this set; kSucceeds does not look at ended, so that flag needs no
    // reset here.
    script.runReturned = false;
    // A new encoder in each round brings back the moment in which its worker has only just been
    // given a job; repeating it tries different timings.
    auto encoder = Make();
    ASSERT_TRUE(encoder->initialize(&converter));
    ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
    EXPECT_FALSE(encoder->startConversion(input.get(), output.get()));
    TTSYConverterErrorCode code;
    bool result;
    ASSERT_TRUE(WaitForEnd(*encoder, &code, &result));
    EXPECT_TRUE(result);
  }
}

TEST_F(AtiEncoderTest, DestructionEndsTheServiceWorkAndLeavesNoThread) {
  // A sanitizer's runtime starts its own thread with the first one of the
  // program; it is counted before.
  std::thread([] {}).join();
  const std::size_t before = ThreadCount();
  script.run = Script::kRunsUntilEnded;
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
  WaitUntilRunning();
  // Stopping refuses while the job runs and does not end it, so what follows is the work of the
  // destructor alone.
  EXPECT_FALSE(encoder->stopConversion());
  // Returns after EndJob has released the blocked Run and the worker has gone. The flags can then
  // be read without the lock, and the thread count is back to where it was.
  encoder.reset();
  EXPECT_TRUE(script.ended);
  EXPECT_TRUE(script.runReturned);
  EXPECT_EQ(script.services, 0);
  // Where threads are not counted both sides are zero, and the flags above carry the test.
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(AtiEncoderTest, AFinishedJobMakesRoomForTheNext) {
  auto encoder = Make();
  ASSERT_TRUE(encoder->initialize(&converter));
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    // Cleared before each start, while no job runs, so that the worker cannot take the previous
    // job's end for its own.
    script.runReturned = false;
    ASSERT_TRUE(encoder->startConversion(input.get(), output.get()));
    TTSYConverterErrorCode code;
    bool result;
    ASSERT_TRUE(WaitForEnd(*encoder, &code, &result));
    EXPECT_TRUE(result);
    // A true answer means the encoder is idle again, which the next round relies on when it starts
    // a job on the same encoder.
    EXPECT_TRUE(encoder->stopConversion());
  }
}

}  // namespace
