/*
 * Gives the host's commands their common ground: messages, text conversion, parsing of option
 * values, creation of the converter and the wording of its failures. Messages follow a
 * thread-local pointer: a batch worker points it at its job's JobTexts, and Say and SayLine then
 * collect there; on a thread without one they write to the process's own streams. The parsers only
 * return false on bad text and leave the message to the caller. Create has to succeed before
 * OpenInput is called, and OpenFailure turns what OpenInput recorded into words.
 */
#include "common.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "child.h"
#include "platform/text.h"
#include "system.h"

namespace host {

namespace {
// Both pointers are borrowed, not owned, and start null on a new thread: a batch worker inherits
// nothing from the main thread and has to set its own. Whoever sets one must clear it before the
// object behind it goes away.
thread_local JobLog* t_log = nullptr;
thread_local JobTexts* t_texts = nullptr;
}  // namespace

JobLog* ThreadLog() { return t_log; }
void SetThreadLog(JobLog* log) { t_log = log; }

// Called on the thread that runs the job while the batch's thread may be taking the text, hence
// the lock in these four methods.
void JobTexts::AddOut(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_out += text;
}

void JobTexts::AddErr(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_err += text;
}

// Swapping empties the buffer under the lock, so a line is handed out once. SayLine adds a line
// together with its newline in one call, so the taker does not meet half a line from it.
std::string JobTexts::TakeOut() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string out;
  out.swap(m_out);
  return out;
}

// Gives a copy and keeps the text, unlike TakeOut: the batch reads it once the job has ended, as
// the reason of a failure.
std::string JobTexts::Err() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_err;
}

// Affects the calling thread only. Null sends later messages back to the process's streams; the
// batch does this after each job, before it marks the job as ended.
void SendTextsTo(JobTexts* texts) { t_texts = texts; }

void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The text is formatted twice, first to measure it and then to write it. The first pass uses up
  // `args`, so the second needs a copy taken beforehand.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A format error gives a negative length and so an empty text.
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed counts the terminating null, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  if (t_texts)
    t_texts->AddErr(text);
  else
    std::fputs(text.c_str(), stderr);
}

void SayLine(const std::string& line) {
  if (t_texts) {
    t_texts->AddOut(line + "\n");
    return;
  }
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed line by line, so that a program reading progress through a pipe sees a line when it is
  // said, not when a buffer fills.
  std::fflush(stdout);
}

// The length is passed along, so a null character inside the text does not cut it short.
Bstr::Bstr(const std::u16string& text)
    : m_str(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}

Bstr::~Bstr() { SysFreeString(m_str); }

Bstr ToBstr(const std::string& utf8) {
  // Text that is not UTF-8 becomes an empty BSTR, without an error. NameProblem and OpenFailure
  // repeat the conversion to tell that case from a name that is really empty.
  auto u16 = platform::Utf8ToUtf16(utf8);
  return Bstr(u16 ? *u16 : std::u16string());
}

std::string ToUtf8(BSTR s) {
  // By COM's convention a null BSTR is an empty string, so it is not a failure here; only text
  // that cannot be converted gives "?".
  if (!s) return {};
  auto u8 = platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s)));
  return u8 ? *u8 : std::string("?");
}

// Takes ownership of a BSTR result and gives its text.
std::string Take(BSTR s) {
  // The text is copied out before the BSTR is freed; the caller must not use or free `s`
  // afterwards.
  std::string text = ToUtf8(s);
  SysFreeString(s);
  return text;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The codes of the public header, each by its name there.
const char* ErrorName(std::int32_t code) {
// The # operator takes the argument as spelled, so the returned text is the code's name even if
// the header defines the codes as macros.
#define TSY_HOST_ERROR_NAME(name) \
  case name:                      \
    return #name;
  switch (code) {
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_SUCCESS)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNKNOWN)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INTERNAL)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INVALID_PRESET)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_OPEN_FAILED)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_DECODE_FAILED)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_CODEC_MISSING)
    TSY_HOST_ERROR_NAME(TSY_CONVERTER_ERROR_ENCODE_FAILED)
  }
#undef TSY_HOST_ERROR_NAME
  return "UNKNOWN_CODE";
}

// What a failure code means, in words.
const char* ErrorMeaning(std::int32_t code) {
  // Codes without a case of their own, TSY_CONVERTER_ERROR_UNKNOWN among them, reach the default.
  // A new code needs a case here and a line in ErrorName.
  switch (code) {
    case TSY_CONVERTER_ERROR_SUCCESS:
      return "no failure";
    case TSY_CONVERTER_ERROR_INTERNAL:
      return "FFmpeg could not be started, or the component failed inside";
    case TSY_CONVERTER_ERROR_INVALID_PRESET:
      return "FFmpeg could not set up the encoder or write the output's header";
    case TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME:
      return "the input's name is not valid";
    case TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME:
      return "the output's name is not valid";
    case TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE:
      return "no input was opened";
    case TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE:
      return "no output was named";
    case TSY_CONVERTER_ERROR_OPEN_FAILED:
      return "the input could not be opened as a media file";
    case TSY_CONVERTER_ERROR_DECODE_FAILED:
      return "the input could not be decoded";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC:
      return "the output format, or the input's codec, is not supported";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS:
      return "the component has no video option of that name";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS:
      return "the component has no audio option of that name";
    case TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS:
      return "a video option has a value the component refuses";
    case TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS:
      return "an audio option has a value the component refuses";
    case TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE:
      return "the input file is damaged";
    case TSY_CONVERTER_ERROR_CODEC_MISSING:
      return "the installed FFmpeg lacks an encoder this output needs";
    case TSY_CONVERTER_ERROR_ENCODE_FAILED:
      return "FFmpeg stopped with an error before the output was complete";
    default:
      return "an unknown failure";
  }
}

std::string Explained(std::int32_t code) {
  return std::string(ErrorMeaning(code)) + " (" + ErrorName(code) + ", " + std::to_string(code) + ")";
}

// Prints FFmpeg's last lines of the job, as the component logged them.
void PrintFFmpegLines() {
  // This is the calling thread's log, so a batch worker prints from its own view, and through Say
  // the lines land in its job's error text.
  JobLog* const log = ThreadLog();
  if (!log) return;
  const std::vector<std::string> lines = log->LastFFmpegLines(5);
  if (lines.empty()) return;
  Say("FFmpeg's last lines:\n");
  for (const std::string& line : lines) Say("  %s\n", line.c_str());
}

std::string Extension(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of(sys::kFolderSeparators);
  // The dot must lie in the last path component, neither first nor last in it: "a/b.tar.gz" gives
  // "gz", while "dir.d/file", "name." and "a/.hidden" give nothing. BatchOutputs counts on the
  // result lacking the dot when it cuts the extension off a name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return {};
  return path.substr(dot + 1);
}

// A whole decimal number that fits the interfaces' 32-bit integers.
bool ParseInt(const std::string& s, long long& out) {
  // strtoll reads an empty text as 0 and stops at its end, which the test below would accept.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number. `out` is written even when the result is false.
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

bool ParseDouble(const std::string& s, double& out) {
  // strtod skips leading white space, so it is refused here; the finite test below refuses "inf",
  // "nan" and overflows such as "1e999".
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// A rate: a number with an optional k (thousand) or M (million): "128k",
// "2M", "2.5M", "44.1k", "800000".
bool ParseRate(const std::string& s, LONG& out) {
  if (s.empty()) return false;
  double factor = 1;
  std::string number = s;
  const char last = s.back();
  if (last == 'k' || last == 'K') factor = 1e3;
  if (last == 'm' || last == 'M') factor = 1e6;
  if (factor != 1) number.pop_back();
  double value = 0;
  // Requiring a digit first refuses signs, ".5" and a lone "k", whose number is empty once the
  // suffix is gone. A doubled suffix fails too: "5kk" leaves "5k", which ParseDouble does not read
  // to its end.
  if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) || !ParseDouble(number, value))
    return false;
  // Rounded because a product such as 44.1 * 1000 need not be exact in binary, and the cast alone
  // would cut it down.
  value = std::round(value * factor);
  if (value < 0 || value > INT32_MAX) return false;
  out = static_cast<LONG>(value);
  return true;
}

// A time: seconds ("90", "1.5") or [HH:]MM:SS[.mmm] ("1:30", "00:01:02.5").
bool ParseTime(const std::string& s, double& out) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = s.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(s.substr(start, colon - start));
  // Empty parts are kept, so that ":30" and "1:" are refused below instead of being read as
  // something shorter.
  parts.push_back(s.substr(start));
  if (parts.size() > 3) return false;
  double total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty() || !std::isdigit(static_cast<unsigned char>(p[0]))) return false;
    const bool last = i + 1 == parts.size();
    double value = 0;
    // Only the last part may have a fraction: "1:02.5" is a time, "1.5:00" is not.
    if (last) {
      if (!ParseDouble(p, value)) return false;
    } else {
      long long whole = 0;
      if (!ParseInt(p, whole)) return false;
      value = static_cast<double>(whole);
    }
    // Minutes and seconds after a colon stay below 60.
    if (i > 0 && value >= 60) return false;
    // Each further part moves the earlier ones up by 60: "00:01:02.5" goes 0, 1, 62.5. The first
    // part has no upper limit, so "90:00" is 5400 seconds.
    total = total * 60 + value;
  }
  out = total;
  return true;
}

ActivationOptions ActivationFrom(const Args& a) {
  ActivationOptions o;
  if (auto c = a.Get("component")) o.componentPath = *c;
  o.registered = a.Has("registered");
  o.perUser = a.Has("user");
  return o;
}

bool Create(const Args& a, Converter& c) {
  // The launcher runs the program TSY_FFMPEG names; one that cannot run
  // fails every job, so it is said at once.
  if (const char* given = std::getenv("TSY_FFMPEG"); given && *given) {
    std::error_code ec;
    // With `ec` a path that cannot be examined counts as not runnable instead of throwing.
    bool runnable = std::filesystem::is_regular_file(given, ec);
#ifndef _WIN32
    runnable = runnable && ::access(given, X_OK) == 0;
#endif
    if (!runnable) {
      Say("travenor: TSY_FFMPEG names %s, which is not an executable file\n", given);
      return false;
    }
  }
  std::string reason;
  if (!CreateConverter(ActivationFrom(a), c, reason)) {
    Say("travenor: cannot create the converter: %s\n", reason.c_str());
    return false;
  }
  return true;
}

int Usage(const std::string& message, const std::string& command) {
  Say("travenor: %s\n", message.c_str());
  // The joined temporary lives until the call to Say ends, so its c_str() is valid there. With the
  // command "convert" the hint reads 'travenor help convert'.
  Say("Try 'travenor help%s' for the options.\n", command.empty() ? "" : (" " + command).c_str());
  return kExitUsage;
}

// Checks that an input can be read, before the converter is asked.
bool InputReadable(const std::string& input) {
  std::string reason;
  if (sys::ReadableFile(input, reason)) return true;
  Say("travenor: cannot read %s: %s\n", input.c_str(), reason.c_str());
  return false;
}

// The FFmpeg program the component runs: the launcher beside it.
std::string FFmpegProgram(const ActivationOptions& o) {
  const std::string beside = ComponentFolder(o) + "/" + sys::ProgramFile("ffmpeg");
  // Without a launcher beside the component the bare name is used, with no check that such a
  // program exists.
  return sys::Exists(beside) ? beside : "ffmpeg";
}

// Names listed by `ffmpeg -encoders` or `-muxers` (the second column).
std::set<std::string> ListedNames(const std::string& text) {
  std::set<std::string> names;
  std::size_t pos = 0;
  bool body = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The legend above the list has the same two-column look, so nothing is taken until the dashed
    // line that ends it.
    if (line.find("--") != std::string::npos && !body) {
      body = true;
      continue;
    }
    if (!body) continue;
    char flags[16], name[128];
    // The widths leave one byte in each buffer for the terminating null. Lines with fewer than two
    // columns are skipped.
    if (std::sscanf(line.c_str(), " %15s %127s", flags, name) == 2) {
      std::string n = name;
      // One entry can carry several names: "a,b" is stored as "a" and "b".
      for (std::size_t c; (c = n.find(',')) != std::string::npos;) {
        names.insert(n.substr(0, c));
        n = n.substr(c + 1);
      }
      names.insert(n);
    }
  }
  return names;
}

std::set<std::string> FFmpegEncoders(const Args& a) {
  // Capture gives empty text when the program cannot be run, so an empty set can also mean that
  // FFmpeg did not start.
  return ListedNames(sys::Capture({FFmpegProgram(ActivationFrom(a)), "-hide_banner", "-encoders"}));
}

// Why Open failed, in the words of its cause: a name the component cannot
// take says so rather than a decoding failure.
std::string OpenFailure(const ProbeResult& r, const std::string& input) {
  constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x8007007Au);
  constexpr HRESULT kNameNotConvertible = static_cast<HRESULT>(0x80070459u);
  // Tested first: for such a name ToBstr passed an empty text to the component, so its answer
  // would not describe the real name.
  if (!platform::Utf8ToUtf16(input) || r.openResult == kNameNotConvertible)
    return "the input's name cannot be represented as text (it is not valid UTF-8)";
  // The component takes input names of up to 1039 bytes.
  constexpr std::size_t kLongestInputName = 1039;
  // The length is counted in UTF-8 bytes, not characters: 1039 passes, 1040 does not.
  if (r.openResult == kNameTooLong || input.size() > kLongestInputName)
    return "the input's path is too long for the component (" + std::to_string(input.size()) + " bytes, at most " +
           std::to_string(kLongestInputName) + ")";
  return Explained(r.lastError);
}

// A name that cannot be handed to the component as text: empty when it can.
std::string NameProblem(const std::string& name, const char* role) {
  if (platform::Utf8ToUtf16(name)) return {};
  return std::string("the ") + role + "'s name " + name + " cannot be represented as text (it is not valid UTF-8)";
}

// Less free space than this on the output's disk is a full disk: FFmpeg and
// the encoders stop when a write fails, so the last bytes are never there.
constexpr std::uintmax_t kFullDiskBytes = 1024 * 1024;

// What keeps the output from being written, as far as its folder tells:
// empty when nothing does. A failed job gives its code; the true cause (a
// full disk, a missing or read-only folder) says more than the code.
std::string OutputFolderProblem(const std::string& output) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(output).parent_path();
  // A bare file name such as "clip.mp4" has no parent path; it is written to the current folder.
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return "the output's folder " + folder.string() + " does not exist";
#ifndef _WIN32
  if (::access(folder.c_str(), W_OK) != 0)
    return "the output's folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
#endif
  const fs::space_info space = fs::space(folder, ec);
  // `available` is what an ordinary user may still use, which can be less than the free space. If
  // the disk cannot be asked, nothing is reported.
  if (!ec && space.available < kFullDiskBytes) return "no space left on the output's disk";
  return {};
}

ProbeResult OpenInput(Converter& c, const std::string& input) {
  ProbeResult r;
  Bstr name = ToBstr(input);
  r.openResult = c.v6->Open(name.get());
  // Read right after Open, before another call can change it, and whatever Open returned. Both
  // results are kept, since OpenFailure needs the HRESULT as well as the component's code.
  c.v5->GetConverterLastError(&r.lastError);
  return r;
}

}  // namespace host
