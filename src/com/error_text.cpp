// The component's version and the texts of its codes.
#include "com/error_text.h"

#include "platform/activation/activation.h"
#include "platform/oleauto.h"

#ifndef TRAVENOR_VERSION_MAJOR
#error "the build names the component's version"
#endif

namespace {

// Turns the component's codes into static text for a host. Two constant tables, one for converter
// error codes and one for HRESULTs, pair a value with its symbolic name and a sentence, and a
// linear search finds the row. The exported functions differ in what they do without a row: the
// name functions answer null, while the text functions fall back to a general sentence. Nothing is
// allocated and no state is kept, so callers do not free what they get and the calls need no
// order.
#define TSY_TEXT_STRINGIFY2(x) #x
// The extra step lets the argument expand before # turns it into text. With a major version
// defined as 1 this gives "1"; calling the inner macro directly would give
// "TRAVENOR_VERSION_MAJOR".
#define TSY_TEXT_STRINGIFY(x) TSY_TEXT_STRINGIFY2(x)

// The strings are literals, so a row can be a compile-time constant and its pointers can be handed
// to a host as they are.
struct ErrorCodeText {
  std::int32_t code;
  const char* name;
  const char* text;
};

// System error numbers (ERROR_*) are written as numbers: the names are the
// system headers' on Windows and the registry layer's elsewhere.

// One row per TTSYConverterErrorCode, in the enumeration's order.
constexpr ErrorCodeText kErrorCodes[] = {
    {TSY_CONVERTER_ERROR_SUCCESS, "TSY_CONVERTER_ERROR_SUCCESS", "no failure"},
    {TSY_CONVERTER_ERROR_UNKNOWN, "TSY_CONVERTER_ERROR_UNKNOWN", "the conversion failed for a reason not known"},
    {TSY_CONVERTER_ERROR_INTERNAL, "TSY_CONVERTER_ERROR_INTERNAL",
     "FFmpeg could not be started, or the component failed inside"},
    {TSY_CONVERTER_ERROR_INVALID_PRESET, "TSY_CONVERTER_ERROR_INVALID_PRESET",
     "FFmpeg could not set up the encoder or write the output's header"},
    {TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME, "TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME",
     "the input's name is not valid"},
    {TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, "TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME",
     "the output's name is not valid"},
    {TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, "TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE", "no input was opened"},
    {TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, "TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE", "no output was named"},
    {TSY_CONVERTER_ERROR_OPEN_FAILED, "TSY_CONVERTER_ERROR_OPEN_FAILED",
     "the input could not be opened as a media file"},
    {TSY_CONVERTER_ERROR_DECODE_FAILED, "TSY_CONVERTER_ERROR_DECODE_FAILED", "the input could not be decoded"},
    {TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, "TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC",
     "the output format, or the input's codec, is not supported"},
    {TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS, "TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS",
     "the component has no video option of that name"},
    {TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS, "TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS",
     "the component has no audio option of that name"},
    {TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS, "TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS",
     "a video option has a value the component refuses"},
    {TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS, "TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS",
     "an audio option has a value the component refuses"},
    {TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE, "TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE", "the input file is damaged"},
    {TSY_CONVERTER_ERROR_CODEC_MISSING, "TSY_CONVERTER_ERROR_CODEC_MISSING",
     "the installed FFmpeg lacks an encoder this output needs"},
    {TSY_CONVERTER_ERROR_ENCODE_FAILED, "TSY_CONVERTER_ERROR_ENCODE_FAILED",
     "FFmpeg stopped with an error before the output was complete"},
};

// Every member of the enumeration has its row.
#define TSY_TEXT_COUNT_MEMBER(name, value) +1
// Each member of the list expands to +1, so the right side reads 0 +1 +1 and so on, and must equal
// the 18 rows above. A member added to the enumeration without a row therefore stops the build.
// The assertion compares counts alone; that a code has its own name is checked by the unit test.
static_assert(sizeof kErrorCodes / sizeof kErrorCodes[0] == 0 TSY_CONVERTER_ERROR_LIST(TSY_TEXT_COUNT_MEMBER));
#undef TSY_TEXT_COUNT_MEMBER

// Has the shape of ErrorCodeText but is keyed by HRESULT. The two number ranges overlap, 0 being a
// code in both, so the tables and their lookups stay apart.
struct ResultText {
  HRESULT hr;
  const char* name;
  const char* text;
};

// A value should appear once, because the search stops at the first match. Some system errors
// already have a COM name: error 5 as an HRESULT is 0x80070005, which is E_ACCESSDENIED, so it
// needs no HRESULT_FROM_WIN32 row.
constexpr ResultText kResults[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, with a negative answer or nothing to do"},
    {E_NOTIMPL, "E_NOTIMPL", "the operation is not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not answer that interface"},
    {E_POINTER, "E_POINTER", "a pointer argument the operation needs is null"},
    {E_ABORT, "E_ABORT", "the operation was cancelled"},
    {E_FAIL, "E_FAIL", "the operation failed"},
    {E_UNEXPECTED, "E_UNEXPECTED", "the component failed inside"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied (the registry store, or a file, cannot be written)"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated that way"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the component does not serve that class"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE", "the interface identifier passed to Invoke is not IID_NULL"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "no member has that DISPID, or not with that kind of call"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "a named argument names no parameter of the member"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "an argument cannot be converted to the parameter's type"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "no member or parameter has that name"},
    {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS", "the member takes no named arguments"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "the VARIANT's type is not a valid automation type"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "the member failed; the EXCEPINFO says how"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "an argument does not fit the parameter's type"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX", "the index is out of range (there is one type information, index 0)"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "the member takes another number of arguments"},
    {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL", "an argument that is not optional was left out"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "the type library has no element of that identifier"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "not the component's type library, or not its version"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry store cannot be read"},
    {com::CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "no class is registered under that name (ProgID)"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the registered component's library cannot be found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the registered component's library cannot be loaded"},
    {HRESULT_FROM_WIN32(2), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "file not found"},
    {HRESULT_FROM_WIN32(3), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)", "folder not found"},
    {HRESULT_FROM_WIN32(6), "HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)", "the registry key is not open"},
    {HRESULT_FROM_WIN32(29), "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)", "the registry store cannot be written"},
    {HRESULT_FROM_WIN32(112), "HRESULT_FROM_WIN32(ERROR_DISK_FULL)", "the disk is full"},
    {HRESULT_FROM_WIN32(126), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)", "a library cannot be found or loaded"},
    {HRESULT_FROM_WIN32(127), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)", "a library lacks an entry point"},
    {HRESULT_FROM_WIN32(1009), "HRESULT_FROM_WIN32(ERROR_BADDB)", "the registry store is damaged"},
    {HRESULT_FROM_WIN32(1018), "HRESULT_FROM_WIN32(ERROR_KEY_DELETED)", "the registry key was deleted meanwhile"},
    {HRESULT_FROM_WIN32(1223), "HRESULT_FROM_WIN32(ERROR_CANCELLED)", "the operation was cancelled"},
    {HRESULT_FROM_WIN32(1630), "HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)",
     "the registry value has a type the store does not keep"},
};

// Compares the whole 32-bit value, so success codes such as S_FALSE are found like failures. The
// pointer leads into the static table and stays valid; null means there is no row.
const ResultText* FindResult(HRESULT hr) {
  for (const ResultText& r : kResults)
    if (r.hr == hr) return &r;
  return nullptr;
}

// Searches by value and does not use the code as an index, so a negative or very large code from a
// host simply finds no row.
const ErrorCodeText* FindErrorCode(std::int32_t code) {
  for (const ErrorCodeText& e : kErrorCodes)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

// Each pointer is tested by itself, so a host may ask for some of the parts or for the text alone.
TSY_EXPORT const char* TravenorGetVersion(int* major, int* minor, int* patch) {
  if (major) *major = TRAVENOR_VERSION_MAJOR;
  if (minor) *minor = TRAVENOR_VERSION_MINOR;
  if (patch) *patch = TRAVENOR_VERSION_PATCH;
  // The compiler joins the adjacent literals into one static string, for example "1" "." "7" "."
  // "39" into "1.7.39". The version macros must be plain numbers, because their spelling is what
  // appears in the text.
  return TSY_TEXT_STRINGIFY(TRAVENOR_VERSION_MAJOR) "." TSY_TEXT_STRINGIFY(
      TRAVENOR_VERSION_MINOR) "." TSY_TEXT_STRINGIFY(TRAVENOR_VERSION_PATCH);
}

// Null tells the caller that the code is not a converter error; TravenorErrorText hides that
// difference behind a sentence.
TSY_EXPORT const char* TravenorErrorName(std::int32_t code) {
  const ErrorCodeText* e = FindErrorCode(code);
  return e ? e->name : nullptr;
}

TSY_EXPORT const char* TravenorErrorText(std::int32_t code) {
  const ErrorCodeText* e = FindErrorCode(code);
  return e ? e->text : "not a converter error code";
}

// Results that merely fall into a general group in TravenorResultText, such as an unlisted system
// error, have no name here.
TSY_EXPORT const char* TravenorResultName(HRESULT hr) {
  const ResultText* r = FindResult(hr);
  return r ? r->name : nullptr;
}

TSY_EXPORT const char* TravenorResultText(HRESULT hr) {
  // The table comes first, so S_FALSE gets its own sentence and not the general one for success
  // below.
  if (const ResultText* r = FindResult(hr)) return r->text;
  // An HRESULT is signed and a failure has its top bit set, so any value from 0 up is a success,
  // listed or not; 7 gives "success".
  if (hr >= 0) return "success";
  // The upper half 0x8007 marks a failure that wraps a Win32 error number in the lower half.
  // 0x8007FFFE masked gives 0x80070000 and is a system error; 0x80AB0001 gives 0x80AB0000 and
  // falls through. The cast keeps the mask and comparison unsigned.
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) return "a system error";
  return "a failure the component does not name";
}
