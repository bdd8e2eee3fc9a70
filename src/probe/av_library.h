// The run-time binding of the FFmpeg libraries.
//
// The component never links the FFmpeg functions: it loads libavformat,
// libavcodec, libavutil and libswresample by file name and binds the entry
// points listed in probe/av_entries.h into one process-wide table per
// library. The FFmpeg headers give the types and constants only; every call
// goes through a table:
//
//   const CAVFormatFunctions& format = GetAVFormat();
//   format.avformat_open_input(&context, path, nullptr, nullptr);
//
// A table is complete or absent. Building it throws AVException for the first
// entry that cannot be bound; the completed entries then release their
// references and the next call builds the table again from the start. Once
// built, a table lives until the component is unloaded and is read-only.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/module.h"
#include "probe/av_entries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

class CAVLogBridge;

// The error of a binding: the entry point that could not be bound and the
// module it was looked for in.
class AVException : public std::exception {
 public:
  AVException(std::wstring functionName, std::wstring moduleName);

  // "Module " + module name + ": Error while GetProcAddress of function " +
  // function name, whether the library or only the function was missing.
  std::wstring GetErrorText() const;
  const std::wstring& FunctionName() const { return m_strFunctionName; }
  const std::wstring& ModuleName() const { return m_strModuleName; }
  // The same text in UTF-8.
  const char* what() const noexcept override { return m_strWhat.c_str(); }

 private:
  std::wstring m_strFunctionName;
  // The library's full path while it is still loaded by other references;
  // the program's path when the library could not be loaded at all; empty
  // when the system can name neither.
  std::wstring m_strModuleName;
  std::string m_strWhat;
};

// Loads `file` for one entry and finds `name` in it; throws AVException.
// Returns the entry point and the module reference it holds.
void* BindAVEntry(const std::string& file, const char* name, platform::ModuleHandle* module);

// One bound entry point. It holds its own reference on its library and is
// called like the function it holds.
template <typename Fn>
class CAVFunction {
 public:
  CAVFunction(const std::string& file, const char* name)
      : pfn(reinterpret_cast<Fn*>(BindAVEntry(file, name, &hModule))) {}
  ~CAVFunction() { platform::FreeModule(hModule); }
  CAVFunction(const CAVFunction&) = delete;
  CAVFunction& operator=(const CAVFunction&) = delete;

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    return pfn(std::forward<Args>(args)...);
  }

  // hModule is set by the binding of pfn, so it is declared first.
  platform::ModuleHandle hModule = nullptr;
  Fn* const pfn;
};

#define TSY_AV_DECLARE_ENTRY(name) const CAVFunction<decltype(::name)> name{m_strFile, #name};
#define TSY_AV_COUNT_ENTRY(name) +1

// Some FFmpeg declarations carry attributes (allocation sizes, printf
// formats) that a function-pointer type cannot keep; the calls do not need
// them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// The tables. Entries are constructed in list order and destroyed in reverse
// order, so a failed build releases exactly the references it took.
class CAVFormatFunctions {
 public:
  explicit CAVFormatFunctions(std::string file) : m_strFile(std::move(file)) {}
  static constexpr std::size_t kEntries = 0 TSY_AVFORMAT_ENTRIES(TSY_AV_COUNT_ENTRY);

 private:
  const std::string m_strFile;

 public:
  TSY_AVFORMAT_ENTRIES(TSY_AV_DECLARE_ENTRY)
};

class CAVCodecFunctions {
 public:
  explicit CAVCodecFunctions(std::string file) : m_strFile(std::move(file)) {}
  static constexpr std::size_t kEntries = 0 TSY_AVCODEC_ENTRIES(TSY_AV_COUNT_ENTRY);

 private:
  const std::string m_strFile;

 public:
  TSY_AVCODEC_ENTRIES(TSY_AV_DECLARE_ENTRY)

  // avcodec_find_decoder, asked once per codec id for the table's life: the
  // libraries' codec list is fixed once they are loaded, and each lookup
  // walks all of it.
  const AVCodec* FindDecoder(AVCodecID id) const;

 private:
  mutable std::mutex m_decoderLock;
  mutable std::vector<std::pair<AVCodecID, const AVCodec*>> m_decoders;
};

class CAVUtilFunctions {
 public:
  explicit CAVUtilFunctions(std::string file) : m_strFile(std::move(file)) {}
  static constexpr std::size_t kEntries = 0 TSY_AVUTIL_ENTRIES(TSY_AV_COUNT_ENTRY);

 private:
  const std::string m_strFile;

 public:
  TSY_AVUTIL_ENTRIES(TSY_AV_DECLARE_ENTRY)
};

// Sample-format conversion and downmix for the MP3 path.
class CSwResampleFunctions {
 public:
  explicit CSwResampleFunctions(std::string file) : m_strFile(std::move(file)) {}
  static constexpr std::size_t kEntries = 0 TSY_SWRESAMPLE_ENTRIES(TSY_AV_COUNT_ENTRY);

 private:
  const std::string m_strFile;

 public:
  TSY_SWRESAMPLE_ENTRIES(TSY_AV_DECLARE_ENTRY)
};

#pragma GCC diagnostic pop

#undef TSY_AV_DECLARE_ENTRY
#undef TSY_AV_COUNT_ENTRY

// The process-wide tables, built on first use; AVException on failure.
// The first calls may come from several threads: building is serialised.
const CAVFormatFunctions& GetAVFormat();
const CAVCodecFunctions& GetAVCodec();
const CAVUtilFunctions& GetAVUtil();
const CSwResampleFunctions& GetSwResample();

// The libraries' one-time process-wide set-up: binds every table, sets
// FFmpeg's log level (48) and flags (1) and installs the log bridge. It owns
// the bridge and the bridge's logger.
class CAVLibrarySetup {
 public:
  CAVLibrarySetup();
  // Puts FFmpeg's own log callback, level and flags back before the
  // libraries can outlive the component.
  ~CAVLibrarySetup();
  CAVLibrarySetup(const CAVLibrarySetup&) = delete;
  CAVLibrarySetup& operator=(const CAVLibrarySetup&) = delete;

  CAVLogBridge& Bridge() { return *m_pBridge; }

 private:
  CAVLogBridge* m_pBridge = nullptr;  // owned
  int m_nPreviousLevel = 0;
  int m_nPreviousFlags = 0;
};

// Builds the set-up object on the first successful call; a failed call
// passes the AVException on and the next call runs the whole set-up again
// (only the tables still missing are built).
CAVLibrarySetup& GetAVLibrarySetup();

// The log callback the set-up installs. A benchmark that measures the
// libraries alone puts FFmpeg's default back for that, and this one after.
using AVLogCallbackFn = void (*)(void*, int, const char*, va_list);
AVLogCallbackFn InstalledAVLogCallback();

// The folder tried first when a library is loaded by bare file name, before
// the system's own search; process-wide. UTF-8, with its trailing '/'; empty
// for none.
void SetAVLibrarySearchFolder(const std::string& folder);
std::string GetAVLibrarySearchFolder();

// The library files bound: "libavformat.so.<major>" and so on, with the major
// versions of the headers the component is compiled against.
struct TAVLibraryFiles {
  std::string strFormat;
  std::string strCodec;
  std::string strUtil;
  std::string strSwResample;
};
TAVLibraryFiles DefaultAVLibraryFiles();

// Hooks for the tests of the binding. Hosts cannot reach them: the
// component exports none of its internal symbols.
namespace av_testing {

// Replaces the library files bound from now on; DefaultAVLibraryFiles()
// restores them.
void SetAVLibraryFiles(const TAVLibraryFiles& files);
// Destroys the set-up object and every table, as unloading does.
void ResetAVLibraries();
enum class EAVTable { kFormat, kCodec, kUtil, kSwResample, kSetup };
bool IsBuilt(EAVTable table);
// How many times an entry has loaded a library so far.
std::size_t LibraryLoadCount();

}  // namespace av_testing
