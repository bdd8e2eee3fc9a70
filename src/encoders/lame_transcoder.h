// The MP3 encoder of slot 2: takes every job whose output is MP3 audio
// without video and does it without the FFmpeg program. The input's audio is
// decoded with the bound FFmpeg libraries (CAudioDecoder), converted to
// interleaved 16-bit samples of at most two channels, and encoded with LAME
// on a worker thread of its own, straight into the output file, which ends
// with LAME's tag frame written over its first frame. The job's time
// interval (start offset, duration) is kept to the sample, as FFmpeg keeps
// it for the same job.
//
// The encoder writes no log lines. The host's thread calls every operation;
// getProgress never waits for the worker, and stopConversion waits for it to
// finish the file.
#pragma once

#include <cstdint>
#include <string>

#include "encoders/transcoder_ext.h"
#include "platform/critical_section.h"
#include "platform/thread.h"

namespace encoders {
struct TEncoderJob;
}

class CLameTranscoder : public ITranscoderExt {
 public:
  // Job states: running, finished, and the failures, each with the code
  // getProgress reports for it.
  enum : std::int32_t {
    kStateRunning = 1,
    kStateFinished = 0,
    kStateEncoderFailed = -97,     // TSY_CONVERTER_ERROR_INTERNAL
    kStateOpenFailed = -98,        // TSY_CONVERTER_ERROR_OPEN_FAILED
    kStateDecoderFailed = -99,     // TSY_CONVERTER_ERROR_DECODE_FAILED
    kStateSettingsRefused = -100,  // TSY_CONVERTER_ERROR_INVALID_PRESET
    kStateNothingEncoded = -96     // TSY_CONVERTER_ERROR_ENCODE_FAILED: no sample in the interval
  };

  // The settings of one job, copied from the converter when it starts, so
  // that the worker never reads the converter.
  struct TJobSettings {
    std::int32_t nInAudioStream = -1;  // -1: the best audio stream
    std::int32_t nAudioBitrate = 0;    // bits per second; 0 LAME's default; -1 to -4 LAME's presets
    std::int32_t nSampleRate = 0;      // 0: the input's
    std::int32_t nChannels = 0;        // 1 mono, 2 joint stereo, otherwise the input's, at most 2
    double dDuration = 0;              // seconds, for the position; 0: the stream's
    double dStartOffset = 0;           // seconds of the input skipped first
    double dIntervalDuration = -1;     // seconds encoded at most; 0 or less: to the end
  };

  CLameTranscoder() = default;
  // Stops a running job and waits for it.
  ~CLameTranscoder() override;
  CLameTranscoder(const CLameTranscoder&) = delete;
  CLameTranscoder& operator=(const CLameTranscoder&) = delete;

  bool initialize(encoders::TEncoderJob* converter) override;
  bool isConversionPossible(BSTR inFileName, TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) override;
  bool startConversion(BSTR inFileName, BSTR outFileName) override;
  bool getProgress(double* position, TTSYConverterErrorCode* code) override;
  bool stopConversion() override;

  // The channel count handed to LAME for a stream of `streamChannels`.
  static std::int32_t EncodedChannels(std::int32_t streamChannels, std::int32_t requested);
  // The output's sample rate when none is asked: the input's when MPEG
  // audio has it, else the next one up, at most 48000 Hz.
  static std::int32_t OutputSampleRate(std::int32_t inputRate);

 private:
  void Work();
  void Encode();
  void SetState(std::int32_t state);

  encoders::TEncoderJob* m_pConverter = nullptr;  // not owned
  std::string m_strInput;                         // UTF-8
  std::wstring m_strOutput;
  TJobSettings m_Settings;

  // Guarded by m_StateLock.
  std::int32_t m_nState = kStateFinished;
  double m_dFraction = 0.0;
  bool m_bStop = false;
  double m_dDuration = 0.0;

  platform::CriticalSection m_RunLock;  // the worker's whole run; the set-up of a job
  platform::CriticalSection m_StateLock;
  platform::Thread m_Thread;  // the worker of the last job
};
