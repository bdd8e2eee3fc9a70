// The IMediaTranscoder face: its text rules and its monitor thread, over a
// converter whose polls follow a script. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/com_testing.h"
#include "com/exports.h"

namespace {

using namespace std::chrono_literals;

// One scripted answer of GetTimeProcessedEx. A negative position ends the job, and so does a code
// other than success or an hr other than S_OK.
struct Poll {
  HRESULT hr;
  double position;
  TTSYConverterErrorCode code;
};

// A converter whose Open, Save, polls, Close and audio names are scripted
// and recorded. When the script runs out, polls report a running job.
class ScriptedConverter : public CVideoConverter {
 public:
  HRESULT TSY_STDCALL Open(BSTR inFileName) override {
    opened = comtest::Text(inFileName);
    // Set whether or not Open is to fail, since TravenorTranscoderLastFailure reads the last error
    // apart from the result.
    SetLastError(openCode);
    return openResult;
  }
  HRESULT TSY_STDCALL Save(BSTR outFileName) override {
    saved = comtest::Text(outFileName);
    ++saves;
    return saveResult;
  }
  // Runs on the monitor thread, so the mutex guards the script and the record against the test's
  // own thread. The progress it records is the one left by the poll before, not by this one.
  HRESULT TSY_STDCALL GetTimeProcessedEx(double* pdTimeProcessed,
                                         TTSYConverterErrorCode* pnInternalErrorCode) override {
    std::lock_guard<std::mutex> lock(mutex);
    progressAtPoll.push_back(GetTranscodeProgress());
    // Position 1.0 does not count as an end, so an empty script keeps the monitor polling until it
    // is stopped.
    Poll poll{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS};
    if (!polls.empty()) {
      poll = polls.front();
      polls.pop_front();
    }
    *pdTimeProcessed = poll.position;
    *pnInternalErrorCode = poll.code;
    return poll.hr;
  }
  HRESULT TSY_STDCALL Close() override {
    ++closes;
    return S_OK;
  }
  // Without nameToGive the slot stays null, which is how the face sees an operation that gives no
  // name.
  HRESULT TSY_STDCALL GetAudioFormatName(TTSYAudioFormatType, BSTR* pName) override {
    if (nameToGive) *pName = SysAllocString(nameToGive);
    return nameResult;
  }

  std::u16string opened, saved;
  HRESULT openResult = S_OK;
  TTSYConverterErrorCode openCode = TSY_CONVERTER_ERROR_SUCCESS;
  HRESULT saveResult = S_OK;
  std::mutex mutex;
  std::deque<Poll> polls;
  std::vector<double> progressAtPoll;
  // Atomic, because Close may be called on the monitor thread as well as on the test's.
  std::atomic<int> closes{0};
  std::atomic<int> saves{0};
  const char16_t* nameToGive = nullptr;
  HRESULT nameResult = S_OK;
};

// The host's event object: records the events and lets a test wait for the
// end.
class Events final : public IMediaTranscoderEvents {
 public:
  // The hook runs before the event is recorded and outside m_mutex. A waiter that sees the event
  // therefore knows that its hook has returned, and a hook may call Seen or the face freely.
  void OnError(int code) override {
    if (onError) onError();
    Add("error " + std::to_string(code));
  }
  void OnStarted() override {
    if (onStarted) onStarted();
    Add("started");
  }
  void OnFinished() override {
    if (onFinished) onFinished();
    Add("finished");
  }
  // Waits until `n` monitors have finished.
  bool WaitFinishedCount(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counting suits an object that serves several jobs in a row, where the last entry can be
    // "finished" while more jobs are still to come.
    return m_changed.wait_for(lock, limit,
                              [&] { return std::count(m_events.begin(), m_events.end(), "finished") >= long(n); });
  }
  bool WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Looks at the last entry only, so it fits an object that follows one job.
    return m_changed.wait_for(lock, limit, [this] { return !m_events.empty() && m_events.back() == "finished"; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::function<void()> onStarted, onError, onFinished;

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(e));
    // Notified with the mutex held, so a waiting test cannot return and destroy a local Events
    // while notify_all is still using its condition variable.
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

class FaceTest : public testing::Test {
 protected:
  // Takes the one reference that CreateMediaTranscoder would take and FreeMediaTranscoder gives
  // back. With a duration of 4.0, a scripted position of 1.0 makes a progress of 0.25.
  FaceTest() {
    m_converter->InternalAddRef();
    m_converter->m_dDuration = 4.0;
  }
  // The body runs before the members go, so m_events is still there for the last events of a
  // monitor that has not ended yet.
  ~FaceTest() override {
    if (m_face) FreeMediaTranscoder(m_face);
  }
  void Script(std::initializer_list<Poll> polls) {
    std::lock_guard<std::mutex> lock(m_converter->mutex);
    m_converter->polls.assign(polls);
  }
  // Clears m_face first, so the destructor does not release the converter a second time.
  void Free() { FreeMediaTranscoder(std::exchange(m_face, nullptr)); }

  comtest::TempRegistry m_registry;
  ScriptedConverter* m_converter = new ScriptedConverter;
  IMediaTranscoder* m_face = m_converter->MediaTranscoder();
  Events m_events;
};

TEST_F(FaceTest, PathsReachOpenAndSave) {
  const std::string nonAscii = "/tmp/caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xAC.mp4";  // é, a CJK sign, an emoji
  // The limit is 1024 units with the closing zero: 1023 letters pass, while 1022 letters and the
  // two units of an emoji make 1024 and come through as an empty string. In the last row the byte
  // C3 asks for a continuation byte, and the bracket is none.
  struct Case {
    const char* name;
    std::string path;
    std::u16string expected;
  } cases[] = {
      {"outside ASCII", nonAscii, u"/tmp/caf\u00e9 \u4e2d \U0001F3AC.mp4"},
      {"1023 units", std::string(1023, 'a'), std::u16string(1023, u'a')},
      {"1024 units", std::string(1024, 'a'), u""},
      {"1022 units and a pair", std::string(1022, 'a') + "\xF0\x9F\x8E\xAC", u""},
      {"broken UTF-8", "/tmp/\xC3(.mp4", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_converter->saveResult = E_FAIL;  // no monitor
    // Still 0 for the paths that became empty: the face passes the empty string on and returns
    // what the scripted Open answers.
    EXPECT_EQ(m_face->Open(c.path.c_str()), 0);
    EXPECT_EQ(m_converter->opened, c.expected);
    EXPECT_EQ(m_face->Save(c.path.c_str(), &m_events), -1);
    EXPECT_EQ(m_converter->saved, c.expected);
  }
  EXPECT_TRUE(m_events.Seen().empty());  // a failed Save starts no monitor
}

TEST_F(FaceTest, NamesFitOneHundredBytes) {
  const std::u16string ninetyNine(99, u'n');
  const std::u16string hundred(100, u'n');
  const std::u16string straddling = std::u16string(98, u'n') + u"\u00e9";  // the 2-byte letter ends at byte 100
  // The name of 100 letters loses one; the straddling name loses its whole last letter and ends at
  // 98 bytes. S_FALSE gives -1 although the text is written. The literal with the ß is split
  // because its last hex escape would otherwise take the following e as a further digit.
  struct Case {
    const char* name;
    const char16_t* given;
    HRESULT result;
    int expected;
    std::string text;
  } cases[] = {
      {"short", u"AAC", S_OK, 0, "AAC"},
      {"outside ASCII", u"Gr\u00fc\u00dfe", S_OK, 0,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"99 bytes", ninetyNine.c_str(), S_OK, 0, std::string(99, 'n')},
      {"100 bytes are cut", hundred.c_str(), S_OK, 0, std::string(99, 'n')},
      {"not inside a character", straddling.c_str(), S_OK, 0, std::string(98, 'n')},
      {"S_FALSE maps to -1", u"AAC", S_FALSE, -1, "AAC"},
      {"no name comes back", nullptr, E_INVALIDARG, -1, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_converter->nameToGive = c.given;
    m_converter->nameResult = c.result;
    char buffer[128];
    // Filled so that byte 100 still reads '#' unless something writes beyond the slot. The word
    // "untouched" then marks a slot that got no name at all.
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(m_face->GetAudioFormatName(0, buffer), c.expected);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(buffer[100], '#');  // nothing written past the 100 bytes
  }
}

// A stream slot of the face read as an entry: the stream's index.
template <class Options, class Slot>
std::function<int(unsigned, int*)> StreamIndexAt(IMediaTranscoder* face, Slot slot) {
  // Captures by value, as the function outlives this call. A null `out` is passed on as null
  // options, so the slot's own check gives the answer. The options start zeroed, which makes 0 the
  // index read when nothing is written.
  return [=](unsigned i, int* out) {
    Options o{};
    const int result = (face->*slot)(i, out ? &o : nullptr);
    if (out) *out = o.nIndex;
    return result;
  };
}

// A count slot that answers 0 and writes the count where it is given a
// place, read as a count.
template <class Slot>
std::function<unsigned()> CountThrough(IMediaTranscoder* face, Slot slot) {
  return [=] {
    // 99 is the length of none of the lists, so a count that is not written shows.
    unsigned n = 99;
    EXPECT_EQ((face->*slot)(&n), 0);
    EXPECT_EQ((face->*slot)(nullptr), 0);
    return n;
  };
}

TEST_F(FaceTest, ListsReadTheConvertersOwn) {
  // Lists of different lengths, so that a slot that read another list
  // shows it.
  CVideoConverter& c = *m_converter;
  c.m_SupportedVideoFormats = {0, 21};
  c.m_SupportedAudioFormats = {1, 5, 7};
  c.m_SupportedContainers = {1, 2, 4, 6};
  c.m_SupportedVideoCodecs = {3};
  c.m_InVideoStreams.resize(2);
  c.m_InVideoStreams[0].Options.nIndex = 4;
  c.m_InVideoStreams[1].Options.nIndex = 6;
  c.m_InAudioStreams.resize(1);
  c.m_InAudioStreams[0].Options.nIndex = 9;
  IMediaTranscoder* f = m_face;
  // The slots differ at the edges. Past the end, the format slots answer 0 with the entry -1, and
  // they refuse a null place. The container and codec slots answer 0 throughout, with the entry 0
  // past the end. The stream slots answer -1 in both cases.
  struct Case {
    const char* name;
    std::function<unsigned()> count;
    std::function<int(unsigned, int*)> at;  // the entry, or the stream's index
    std::vector<int> entries;
    int pastEnd;      // the result past the last entry
    int none;         // the entry given there
    int withoutSlot;  // the result without a place for the entry
  } cases[] = {
      {"video formats",
       [&] { return f->GetNumberOfSupportedVideoFormats(); },
       [&](unsigned i, int* out) { return f->GetSupportedVideoFormatByIndex(i, out); },
       {0, 21},
       0,
       -1,
       -1},
      {"audio formats",
       [&] { return f->GetNumberOfSupportedAudioFormats(); },
       [&](unsigned i, int* out) { return f->GetSupportedAudioFormatByIndex(i, out); },
       {1, 5, 7},
       0,
       -1,
       -1},
      {"containers",
       CountThrough(f, &IMediaTranscoder::GetNumberSupportedContainers),
       [&](unsigned i, int* out) { return f->GetSupportedContainerByIndex(i, out); },
       {1, 2, 4, 6},
       0,
       0,
       0},
      {"video codecs",
       CountThrough(f, &IMediaTranscoder::GetNumberSupportedVideoCodecs),
       [&](unsigned i, int* out) { return f->GetSupportedVideoCodecByIndex(i, out); },
       {3},
       0,
       0,
       0},
      {"input video streams",
       [&] { return f->GetInputVideoStreamCount(); },
       StreamIndexAt<TTSYVideoStreamOptions>(f, &IMediaTranscoder::GetInputVideoStream),
       {4, 6},
       -1,
       0,
       -1},
      {"input audio streams",
       [&] { return f->GetInputAudioStreamCount(); },
       StreamIndexAt<TTSYAudioStreamOptions>(f, &IMediaTranscoder::GetInputAudioStream),
       {9},
       -1,
       0,
       -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.count(), k.entries.size());
    for (unsigned i = 0; i < k.entries.size(); ++i) {
      // -99 is neither an entry nor a value given past the end, so a place left unwritten is told
      // from one that got -1 or 0.
      int entry = -99;
      EXPECT_EQ(k.at(i, &entry), 0);
      EXPECT_EQ(entry, k.entries[i]) << "entry " << i;
    }
    int entry = -99;
    // The size is the first index outside the list, such as 2 for the video formats {0, 21}.
    EXPECT_EQ(k.at(static_cast<unsigned>(k.entries.size()), &entry), k.pastEnd);
    EXPECT_EQ(entry, k.none);
    EXPECT_EQ(k.at(0, nullptr), k.withoutSlot);
  }
}

// The container and codec names are the converter's own, each from its
// own list (the audio format names are scripted above).
TEST_F(FaceTest, ContainerAndCodecNamesAreTheConvertersOwn) {
  struct Case {
    const char* name;
    std::function<int(char*)> face;
    std::function<HRESULT(BSTR*)> converter;
  } cases[] = {
      {"container", [&](char* out) { return m_face->GetContainerName(K_MEDIA_CONTAINER_MP4, out); },
       [&](BSTR* out) { return m_converter->GetContainerName(K_MEDIA_CONTAINER_MP4, out); }},
      {"video codec", [&](char* out) { return m_face->GetVideoCodecName(K_MEDIA_CODEC_ID_H264_MAIN, out); },
       [&](BSTR* out) { return m_converter->GetVideoCodecName(K_MEDIA_CODEC_ID_H264_MAIN, out); }},
  };
  std::string names[2];
  for (int k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    BSTR own = nullptr;
    ASSERT_EQ(c.converter(&own), S_OK);
    char expected[128];
    // The expected text goes through the same conversion, so the choice of the name is under test
    // here, not its cutting.
    com::FaceNameToUtf8(own, expected);
    SysFreeString(own);
    char buffer[128] = "untouched";
    EXPECT_EQ(c.face(buffer), 0);
    EXPECT_STREQ(buffer, expected);
    // Two empty names would compare equal above, so emptiness is ruled out separately.
    EXPECT_NE(buffer[0], 0);
    EXPECT_EQ(c.face(nullptr), -1);
    names[k] = buffer;
  }
  EXPECT_NE(names[0], names[1]);
}

TEST_F(FaceTest, MonitorEvents) {
  // In the second row the position is still 1.5, so the code alone ends the job. In the third both
  // the code and the -1.0 would end it, yet OnError comes once. The last row fails without a code,
  // and the monitor puts 1, the unknown error, in its place.
  struct Case {
    const char* name;
    std::vector<Poll> polls;
    std::vector<std::string> events;
    int lastError;
  } cases[] = {
      {"normal end",
       {{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS},
        {S_OK, 2.0, TSY_CONVERTER_ERROR_SUCCESS},
        {S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}},
       {"started", "finished"},
       0},
      {"code 9",
       {{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS}, {S_OK, 1.5, TSY_CONVERTER_ERROR_DECODE_FAILED}},
       {"started", "error 9", "finished"},
       9},
      {"failed poll with code 9 reports once",
       {{E_FAIL, -1.0, TSY_CONVERTER_ERROR_DECODE_FAILED}},
       {"started", "error 9", "finished"},
       9},
      {"failed poll without a code",
       {{E_FAIL, -1.0, TSY_CONVERTER_ERROR_SUCCESS}},
       {"started", "error 1", "finished"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    {
      std::lock_guard<std::mutex> lock(m_converter->mutex);
      m_converter->polls.assign(c.polls.begin(), c.polls.end());
      m_converter->progressAtPoll.clear();
    }
    // 5.0 is no value the monitor would set here, so reading 0.0 shows that the reset comes before
    // OnFinished.
    double progressAtEnd = 5.0;
    events.onFinished = [&] { m_face->GetProgress(&progressAtEnd); };
    // From the second row on, Save joins the monitor of the row before, which may still be on its
    // way out after "finished".
    ASSERT_EQ(m_face->Save("/tmp/out.mp4", &events), 0);
    ASSERT_TRUE(events.WaitFinished(10s));
    EXPECT_EQ(events.Seen(), c.events);
    EXPECT_EQ(m_face->GetLastErrorCode(), c.lastError);
    EXPECT_EQ(progressAtEnd, 0.0);
    std::lock_guard<std::mutex> lock(m_converter->mutex);
    EXPECT_EQ(m_converter->progressAtPoll.size(), c.polls.size());  // no poll after the end
  }
  // Progress is the position over the duration, between polls.
  EXPECT_EQ(m_converter->progressAtPoll, (std::vector<double>{0.0}));
  // Over the duration of 4.0 these positions give 0.25 and 0.75. Each is seen by the next poll, so
  // the list starts with the 0.0 left by the monitor before, and -1.0 is not in it, because no
  // poll follows the end.
  Script({{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS},
          {S_OK, 3.0, TSY_CONVERTER_ERROR_SUCCESS},
          {S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}});
  {
    std::lock_guard<std::mutex> lock(m_converter->mutex);
    m_converter->progressAtPoll.clear();
  }
  ASSERT_EQ(m_face->Save("/tmp/out.mp4", &m_events), 0);
  // The end shows as -1.0 for one pause, then 0.0.
  bool sawEnd = false;
  // Looks about every 5 ms, far more often than the 250 ms for which -1.0 stays, so a slow turn
  // does not miss it.
  while (!m_events.WaitFinished(5ms)) {
    double p = 0;
    m_face->GetProgress(&p);
    sawEnd = sawEnd || p == -1.0;
  }
  EXPECT_TRUE(sawEnd);
  std::lock_guard<std::mutex> lock(m_converter->mutex);
  EXPECT_EQ(m_converter->progressAtPoll, (std::vector<double>{0.0, 0.25, 0.75}));
}

// What the face's own results leave out: the reason of a failed Open, and
// whether a job that ended without OnError was finished or stopped.
TEST_F(FaceTest, LastFailureGivesTheReasonOfAFailedOpen) {
  // Two separate codes are compared. GetLastErrorCode reads m_nTranscodeError, which Open clears
  // and the monitor fills, while the converter's own last error, set here by the scripted Open,
  // holds the reason.
  m_converter->openResult = E_FAIL;
  m_converter->openCode = TSY_CONVERTER_ERROR_DECODE_FAILED;
  EXPECT_EQ(m_face->Open("/tmp/not-media.txt"), -1);
  EXPECT_EQ(m_face->GetLastErrorCode(), 0);  // as the face has always answered
  EXPECT_EQ(TravenorTranscoderLastFailure(m_face), TSY_CONVERTER_ERROR_DECODE_FAILED);
  m_converter->openResult = S_OK;
  m_converter->openCode = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_EQ(m_face->Open("/tmp/in.mp4"), 0);
  EXPECT_EQ(TravenorTranscoderLastFailure(m_face), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(TravenorTranscoderLastFailure(nullptr), -1);
}

TEST_F(FaceTest, JobEndTellsAStoppedJobFromAFinishedOne) {
  EXPECT_EQ(TravenorTranscoderJobEnd(m_face), com::kJobNone);
  EXPECT_EQ(TravenorTranscoderJobEnd(nullptr), com::kJobNone);
  struct Case {
    const char* name;
    std::vector<Poll> polls;  // empty: the job runs until Stop
    HRESULT saveResult;
    std::int32_t end;
  } cases[] = {
      {"finished",
       {{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS}, {S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}},
       S_OK,
       com::kJobCompleted},
      {"failed", {{S_OK, 1.0, TSY_CONVERTER_ERROR_ENCODE_FAILED}}, S_OK, com::kJobFailed},
      {"stopped", {}, S_OK, com::kJobStopped},
      {"Save refused", {}, E_FAIL, com::kJobFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    std::int32_t atFinished = -1;
    events.onFinished = [&] { atFinished = TravenorTranscoderJobEnd(m_face); };
    {
      std::lock_guard<std::mutex> lock(m_converter->mutex);
      m_converter->polls.assign(c.polls.begin(), c.polls.end());
    }
    m_converter->saveResult = c.saveResult;
    // No monitor starts after a refused Save, so there is no OnFinished to wait for.
    if (c.saveResult != S_OK) {
      EXPECT_EQ(m_face->Save("/tmp/out.mp4", &events), -1);
      EXPECT_EQ(TravenorTranscoderJobEnd(m_face), c.end);
      continue;
    }
    ASSERT_EQ(m_face->Save("/tmp/out.mp4", &events), 0);
    // An empty script reports position 1.0 at each poll; without Stop the wait for "finished"
    // would run into its limit.
    if (c.polls.empty()) {
      EXPECT_EQ(TravenorTranscoderJobEnd(m_face), com::kJobRunning);
      m_face->Stop();
    }
    ASSERT_TRUE(events.WaitFinished(10s));
    EXPECT_EQ(atFinished, c.end);  // already known inside OnFinished
    EXPECT_EQ(TravenorTranscoderJobEnd(m_face), c.end);
    EXPECT_EQ(m_face->Close(), S_OK);
  }
}

TEST_F(FaceTest, StopEndsTheMonitorButNotTheConversion) {
  ASSERT_EQ(m_face->Save("/tmp/out.mp4", &m_events), 0);  // the script never ends
  // Longer than the pause of 250 ms, so Stop meets a monitor in the middle of its job.
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(m_face->Stop(), 0);
  // Stop returns once the monitor has left its polls: none follows.
  std::size_t polls = 0;
  {
    std::lock_guard<std::mutex> lock(m_converter->mutex);
    polls = m_converter->progressAtPoll.size();
  }
  // A monitor that went on would poll again within these 300 ms, given its pause of 250 ms.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard<std::mutex> lock(m_converter->mutex);
    EXPECT_EQ(m_converter->progressAtPoll.size(), polls);
  }
  ASSERT_TRUE(m_events.WaitFinished(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(m_events.Seen(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(m_converter->closes, 0);  // FFmpeg goes on
}

TEST_F(FaceTest, FreeWhileTheMonitorRuns) {
  auto sink = comtest::InstallSink(*m_converter);
  ASSERT_EQ(m_face->Save("/tmp/out.mp4", &m_events), 0);
  std::this_thread::sleep_for(100ms);
  Free();  // the monitor is stopped and waited for, the job closed
  // Read without a wait: "finished" has to be there by the time Free returns.
  EXPECT_EQ(m_events.Seen(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(sink->Count(L"~CVideoConverter"), 1u);
}

TEST_F(FaceTest, FreeFromTheLastEvent) {
  auto sink = comtest::InstallSink(*m_converter);
  Script({{S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}});
  // Taken out of the fixture, since the hook frees the face and the destructor must not do it
  // again.
  IMediaTranscoder* face = std::exchange(m_face, nullptr);
  m_events.onFinished = [face] { FreeMediaTranscoder(face); };
  ASSERT_EQ(face->Save("/tmp/out.mp4", &m_events), 0);
  // "finished" is recorded once the hook has returned, yet the object goes only after OnFinished
  // itself returns. The loop below therefore waits for up to about 5 s, in 1000 turns of 5 ms.
  // m_converter may not be used from here on.
  ASSERT_TRUE(m_events.WaitFinished(10s));
  // The monitor ends the object once the event has returned.
  for (int i = 0; i < 1000 && sink->Count(L"~CVideoConverter") == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(sink->Count(L"~CVideoConverter"), 1u);
}

// Save from inside an event replaces the job at once, answers 0, and the
// same monitor follows the new job once the event has returned.
TEST_F(FaceTest, SaveFromAnEvent) {
  struct Case {
    const char* name;
    std::function<void()> Events::*hook;
    std::vector<Poll> polls;
    std::vector<std::string> events;
  } cases[] = {
      {"OnStarted", &Events::onStarted, {}, {"started", "finished", "started", "finished"}},
      {"OnError",
       &Events::onError,
       {{S_OK, 1.0, TSY_CONVERTER_ERROR_DECODE_FAILED}},
       {"started", "error 9", "finished", "started", "finished"}},
      {"OnFinished",
       &Events::onFinished,
       {{S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}},
       {"started", "finished", "started", "finished"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_converter->saves = 0;
    Events first, second;
    // Starts at 1, which Save does not return, so an answer left unset shows. Atomic, because the
    // hook writes it on the monitor thread.
    std::atomic<int> answer{1};
    first.*c.hook = [&] {
      Script({{S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}});  // the second job ends at its first poll
      answer = m_face->Save("/tmp/next.mp4", &second);
    };
    {
      std::lock_guard<std::mutex> lock(m_converter->mutex);
      m_converter->polls.assign(c.polls.begin(), c.polls.end());
    }
    ASSERT_EQ(m_face->Save("/tmp/out.mp4", &first), 0);
    ASSERT_TRUE(second.WaitFinished(10s));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(m_converter->saves, 2);
    EXPECT_EQ(m_converter->saved, u"/tmp/next.mp4");
    std::vector<std::string> all = first.Seen();
    for (const std::string& e : second.Seen()) all.push_back(e);
    EXPECT_EQ(all, c.events);
  }
}

// A chain of jobs, each started from the finished event of the one before.
TEST_F(FaceTest, ChainOfJobsFromOnFinished) {
  constexpr int kJobs = 5;
  std::atomic<int> started{1};
  std::vector<int> answers;
  m_events.onFinished = [&] {
    if (started == kJobs) return;
    Script({{S_OK, 1.0, TSY_CONVERTER_ERROR_SUCCESS}, {S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}});
    answers.push_back(m_face->Save(("/tmp/out" + std::to_string(++started) + ".mp4").c_str(), &m_events));
  };
  Script({{S_OK, -1.0, TSY_CONVERTER_ERROR_SUCCESS}});
  ASSERT_EQ(m_face->Save("/tmp/out1.mp4", &m_events), 0);
  ASSERT_TRUE(m_events.WaitFinishedCount(kJobs, 20s));
  // Read before Free, which ends the converter. `answers` is a plain vector filled on the monitor
  // thread, so it is read only after Free.
  const int saves = m_converter->saves;
  Free();  // waits for the monitor
  EXPECT_EQ(answers, std::vector<int>(kJobs - 1, 0));
  EXPECT_EQ(saves, kJobs);
  std::vector<std::string> expected;
  for (int i = 0; i < kJobs; ++i) expected.insert(expected.end(), {"started", "finished"});
  EXPECT_EQ(m_events.Seen(), expected);
}

}  // namespace
