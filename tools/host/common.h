// What the host's commands share: exit codes, texts to and from the
// component, the values of options, creating a converter and opening an
// input, and the FFmpeg program beside the component. The commands see the
// component through its public headers only (component.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "component.h"
#include "joblog.h"
#include "options.h"

#ifndef TRAVENOR_VERSION
#define TRAVENOR_VERSION "0"
#endif

namespace host {

enum ExitCode {
  kExitOk = 0,
  kExitUsage = 2,
  kExitCreate = 3,
  kExitOpen = 4,
  kExitSave = 5,
  kExitJob = 6,
  kExitInterrupted = 130
};

// The log this thread reads: main's private log, or on a batch's worker
// thread a reader of the same file that sees that thread's lines only.
JobLog* ThreadLog();
void SetThreadLog(JobLog* log);

// What a job says. A job of a batch runs on a worker thread, and what it
// would write to standard output (its JSON records) and standard error is
// kept here for the batch, which shows it as its own.
class JobTexts {
 public:
  void AddOut(const std::string& text);
  void AddErr(const std::string& text);
  // The standard output text that came since the last call.
  std::string TakeOut();
  std::string Err() const;

 private:
  mutable std::mutex m_lock;
  std::string m_out, m_err;
};
// Sends what the calling thread says to `texts`; null: to the streams.
void SendTextsTo(JobTexts* texts);

#if defined(__MINGW32__)
#define HOST_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
#define HOST_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define HOST_PRINTF_FORMAT
#endif
// A message of a job: standard error, or the job's texts.
void Say(const char* format, ...) HOST_PRINTF_FORMAT;
// A line of a job's standard output (a JSON record), flushed at once.
void SayLine(const std::string& line);

// A BSTR the host made, freed with SysFreeString.
class Bstr {
 public:
  explicit Bstr(const std::u16string& text);
  ~Bstr();
  Bstr(Bstr&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr& operator=(Bstr&&) = delete;
  BSTR get() const { return m_str; }

 private:
  BSTR m_str;
};

Bstr ToBstr(const std::string& utf8);
std::string ToUtf8(BSTR s);
// Takes ownership of a BSTR result and gives its text.
std::string Take(BSTR s);
std::string Hex(HRESULT hr);
// The name of a failure code (TSY_CONVERTER_ERROR_...), and in words.
const char* ErrorName(std::int32_t code);
const char* ErrorMeaning(std::int32_t code);
std::string Explained(std::int32_t code);
// The code name of the last progress record of an interrupted job.
inline constexpr const char* kInterruptedName = "INTERRUPTED";
// Prints FFmpeg's last lines of the job, as the component logged them.
void PrintFFmpegLines();
// The extension of a path without its dot; empty when it has none.
std::string Extension(const std::string& path);

// A whole decimal number that fits the interfaces' 32-bit integers.
bool ParseInt(const std::string& s, long long& out);
bool ParseDouble(const std::string& s, double& out);
// A rate: a number with an optional k (thousand) or M (million): "128k",
// "2M", "2.5M", "44.1k", "800000".
bool ParseRate(const std::string& s, LONG& out);
// A time: seconds ("90", "1.5") or [HH:]MM:SS[.mmm] ("1:30", "00:01:02.5").
bool ParseTime(const std::string& s, double& out);

ActivationOptions ActivationFrom(const Args& a);
// Creates a converter; says why on standard error when it cannot.
bool Create(const Args& a, Converter& c);
// Prints a usage mistake and the help hint; gives kExitUsage.
int Usage(const std::string& message, const std::string& command = {});
// Checks that an input can be read, before the converter is asked.
bool InputReadable(const std::string& input);
// The FFmpeg program the component runs: the launcher beside it.
std::string FFmpegProgram(const ActivationOptions& o);
// Names listed by `ffmpeg -encoders` or `-muxers` (the second column).
std::set<std::string> ListedNames(const std::string& text);
std::set<std::string> FFmpegEncoders(const Args& a);

struct ProbeResult {
  HRESULT openResult = E_FAIL;
  TTSYConverterErrorCode lastError = TSY_CONVERTER_ERROR_SUCCESS;
};
ProbeResult OpenInput(Converter& c, const std::string& input);
// Why Open failed, in the words of its cause.
std::string OpenFailure(const ProbeResult& r, const std::string& input);
// A name that cannot be handed to the component as text: empty when it can.
std::string NameProblem(const std::string& name, const char* role);
// What keeps the output from being written, as far as its folder tells
// (missing, not writable, a full disk); empty when nothing does.
std::string OutputFolderProblem(const std::string& output);

}  // namespace host
