// The encoder of slot 0: H.264 video on an NVIDIA card, in two phases.
//
// Phase 2 (the card): the encoder library's ICudaEncoder turns the input's
// video into a raw H.264 stream in a temporary file ("tsy....tmp" in the
// output's folder) on a thread of the library. Phase 3 (FFmpeg): once the
// card has finished, the FFmpeg program copies that stream, adds the input's
// audio and writes the output container; it runs through the runner and the
// launcher like every FFmpeg job. Polls report 85 % of the duration for the
// first phase and 15 % for the second.
//
// Phases: 0 idle, 1 the card's encoder did not start, 2 the card encodes,
// 3 FFmpeg runs. Every log line has the tag "NVT" and goes through the
// converter's logger.
//
// Every job ends without a temporary file: it is removed when the job
// succeeds, fails in either phase, is stopped, when the next job starts and
// when the encoder is destroyed. A card encoder that fails reports
// TSY_CONVERTER_ERROR_ENCODE_FAILED, at every poll until stopConversion.
//
// All operations run on the host's thread; the library's thread and the
// runner's waiter thread are only polled.
#pragma once

#include <cstdint>
#include <string>

#include "command/argument_text.h"
#include "encoders/cuda_library.h"
#include "encoders/transcoder_ext.h"
#include "exec/execute.h"
#include "exec/job_progress.h"

namespace encoders {
struct TEncoderJob;
}
class IMonitoredChild;

class CZiroZivoradadi : public ITranscoderExt {
 public:
  enum : std::int32_t { kPhaseIdle = 0, kPhaseNotStarted = 1, kPhaseCard = 2, kPhaseFFmpeg = 3 };

  // A card whose speed figure is below this share of the processor figure is
  // not used.
  static constexpr double kMinimumRatio = 0.7;
  // Shares of the duration reported for the two phases.
  static constexpr double kCardShare = 0.85;
  static constexpr double kFFmpegShare = 0.15;

  // `functions` must be complete. Makes the library's encoder object (it may
  // fail: the encoder is then never ready).
  explicit CZiroZivoradadi(const encoders::TNvidiaFunctions& functions);
  // Stops a job that still runs, removes its temporary file and frees the
  // library's encoder object.
  ~CZiroZivoradadi() override;
  CZiroZivoradadi(const CZiroZivoradadi&) = delete;
  CZiroZivoradadi& operator=(const CZiroZivoradadi&) = delete;

  bool initialize(encoders::TEncoderJob* converter) override;
  bool isConversionPossible(BSTR inFileName, TTSYVideoFormatType videoFormat, TTSYAudioFormatType audioFormat) override;
  bool startConversion(BSTR inFileName, BSTR outFileName) override;
  bool getProgress(double* position, TTSYConverterErrorCode* code) override;
  bool stopConversion() override;

  // The processor figure: the low 32 bits of the performance counter's
  // frequency times the processors times 4, in 32-bit unsigned arithmetic.
  static std::uint32_t ProcessorFigure(std::int64_t counterFrequency, std::uint32_t processors);
  // The folder the temporary file goes to: the output's folder, the current
  // folder for a bare file name, the system's temporary folder for none.
  static std::string TempFolderOf(const std::string& outFileName);

  // A poll of the second phase on `child` (the runner, or canned output in
  // tests); the phase must be 3.
  bool PollFFmpeg(IMonitoredChild& child, double* position, TTSYConverterErrorCode* code);

  // For tests and log readers.
  std::int32_t Phase() const { return m_nPhase; }
  const std::wstring& Command() const { return m_Command.Text(); }
  const std::wstring& TempFile() const { return m_strTempFile; }
  CExecute& Runner() { return m_Exe; }

 private:
  bool TestCard();
  void RemoveTempFile();
  bool Compose(TCudaEncodeParams& params, const std::wstring& inFileName, const std::wstring& outFileName);
  bool LogOn(std::int32_t level) const;

  encoders::TNvidiaFunctions m_Functions;
  ICudaEncoder* m_pEncoder = nullptr;             // owned; freed with FreeZIROZivoradadi
  command::CArgumentText m_Command;               // the second phase's argument text
  encoders::TEncoderJob* m_pConverter = nullptr;  // not owned
  double m_dLastTime = 0;
  double m_dTimeOffset = 0;
  std::wstring m_strTempFile;
  CExecute m_Exe;
  exec::TMonitorState m_ExeMonitor;  // what the monitor knows of m_Exe's output
  std::int32_t m_nPhase = kPhaseIdle;
  std::uint32_t m_nDecodeErrorCount = 0;
  // The second phase's last output bytes, and whether its closing summary
  // has been seen.
  std::string m_strCarry;
  bool m_bSummarySeen = false;
  // The last failure message's code in the second phase.
  TTSYConverterErrorCode m_nFoundCode = TSY_CONVERTER_ERROR_SUCCESS;
  // The code of a failed job, kept for every poll until stopConversion.
  TTSYConverterErrorCode m_nFailure = TSY_CONVERTER_ERROR_SUCCESS;
};
