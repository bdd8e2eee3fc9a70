// The AMD encoder of slot 1: hands a whole conversion to the XCode service
// (encoders/amd_service.h), an in-process COM server found by its class
// identifier, when the helper library's testAtiGPU finds a ready card and
// the service says that it encodes on it. Log lines carry the tag "ATI".
//
// The service is made and called only on threads of the encoder, never on
// the host's, whose apartments stay the host's own: the questions of
// initialize and isConversionPossible go to a thread of their own (Ask), and
// a job runs on a worker thread, which holds the job lock for
// the whole job, creates the service in an apartment of its own, gives it
// the job and its record, runs it on a second thread and polls its status
// every 250 ms. The host's thread calls every operation; getProgress never
// waits for the worker. stopConversion does not end a running job (the
// converter's Close then answers S_FALSE); destroying the encoder does: the
// service's work ends and both threads are joined before it is gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "encoders/amd_service.h"
#include "encoders/transcoder_ext.h"
#include "platform/critical_section.h"
#include "platform/thread.h"

namespace encoders {
struct TEncoderJob;
}

class CAtiTranscoder : public ITranscoderExt {
 public:
  // m_nState values.
  enum : std::int32_t { kStateStarted = 0, kStateRunning = 1, kStateFinished = 3 };

  // What the encoder reaches outside the component. By default the card test
  // runs in the gpu-probe program beside the component, and the service is
  // created through the registry by its class identifier.
  struct TOutside {
    // testAtiGPU, guarded: a fault gives -1.
    std::function<std::int32_t(std::string* name)> testGpu;
    // A new service with one reference, or null.
    std::function<ati::IXCodeService*()> createService;
  };

  // The converter's settings a job record is made from.
  struct TJobSettings {
    std::int32_t nVideoFormat = 0;
    std::int32_t nWidth = 0;  // already settled: 0 has become the input's
    std::int32_t nHeight = 0;
    std::int32_t nVideoBitrate = 0;
    std::int32_t nInDARx = 0;
    std::int32_t nInDARy = 0;
    std::int32_t nAudioFormat = 0;
    std::int32_t nAudioBitrate = 0;
    std::int32_t nSampleRate = 0;
    std::int32_t nChannels = 0;
  };

  CAtiTranscoder();
  explicit CAtiTranscoder(TOutside outside);
  // Ends the service's work of a running job and joins the worker.
  ~CAtiTranscoder() override;
  CAtiTranscoder(const CAtiTranscoder&) = delete;
  CAtiTranscoder& operator=(const CAtiTranscoder&) = delete;

  bool initialize(encoders::TEncoderJob* converter) override;
  // The card test is a child process: asked only when a job could use it.
  bool ChecksWhenNeeded() const override { return true; }
  // The output video formats the service encodes.
  bool CouldTake(TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) const override;
  bool isConversionPossible(BSTR inFileName, TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) override;
  bool startConversion(BSTR inFileName, BSTR outFileName) override;
  bool getProgress(double* position, TTSYConverterErrorCode* code) override;
  bool stopConversion() override;

  // The job record: the defaults with the job's fields written over them.
  static ati::TJobRecord MakeJobRecord(const ati::TJobRecord& defaults, const TJobSettings& settings);
  // To the nearest multiple of 16: up when that is less than 8 away,
  // otherwise down.
  static std::int32_t RoundTo16(std::int32_t value);
  // The nearest of 16:9 (0), 4:3 (1) and 14:9 (2), the earlier on a tie; -1
  // for a ratio that is not a finite number.
  static std::int32_t AspectClass(double ratio);

  // The record of the last job, and the service's defaults.
  const ati::TJobRecord& JobRecord() const { return m_Job; }
  const ati::TJobRecord& Defaults() const { return m_Defaults; }

  // How long a service may keep both end flags set beyond the job's
  // duration before the job ends with TSY_CONVERTER_ERROR_INTERNAL; 60 s.
  void SetStuckMarginForTesting(std::uint32_t ms) { m_nStuckMarginMs = ms; }

 private:
  // Runs `question` with a new service on a thread of the encoder, in an
  // apartment that thread enters and leaves, and waits for it. The question
  // is not asked when no service could be made; false when the thread could
  // not be started.
  bool Ask(const std::function<void(ati::IXCodeService*)>& question);
  void Work();
  // Slots 5, 6, 13 (on `runner`) and the polling of slot 15; the job's code
  // is set on the way. The caller ends the job with slot 17.
  void RunJob(ati::IXCodeService* service, platform::Thread& runner);
  bool LogOn(std::int32_t level) const;

  TOutside m_Outside;
  encoders::TEncoderJob* m_pConverter = nullptr;  // not owned
  std::string m_strInput;                         // UTF-8, 259 bytes at most
  std::string m_strOutput;
  ati::TJobRecord m_Defaults;
  ati::TJobRecord m_Job;
  double m_dDuration = 0.0;  // the job's, in seconds
  std::uint32_t m_nStuckMarginMs = 60000;

  platform::CriticalSection m_JobLock;  // the worker's whole job; tried by startConversion
  platform::CriticalSection m_StateLock;
  // Guarded by m_StateLock.
  std::int32_t m_nState = kStateFinished;
  std::int32_t m_nError = 0;
  std::int32_t m_nPercent = 0;
  bool m_bDone = true;

  // The encoder is being destroyed: set under m_WakeLock, and m_Wake ends
  // the worker's pause between polls at once.
  bool m_bCancel = false;
  std::mutex m_WakeLock;
  std::condition_variable m_Wake;
  platform::Thread m_Thread;  // the worker of the last job
};
