// A Windows host written only against the system's headers and the
// component's public header. It activates Travenor.VideoConverter through
// COM by its ProgID and drives it through IDispatch alone, or loads
// Travenor.dll and drives the plain face from CreateMediaTranscoder.
//
//   com_host dispatch <input> <output>   convert through IDispatch
//   com_host plain <dll> <input> <output> convert through IMediaTranscoder
//   com_host hold <input> <output> <marker>
//       start a long conversion, create <marker> once it runs, and wait to be
//       killed from the outside
//
// Exit status 0 when every check held; each failed check is one line on
// standard error.
#include <windows.h>
//
#include <objbase.h>
#include <oleauto.h>
#include <travenor/media_transcoder.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void Fail(const char* what, HRESULT hr = S_OK) {
  std::fprintf(stderr, "com_host: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  ++g_failures;
}

std::string Utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

LONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Late binding by name, as a script host does.
class Dispatch {
 public:
  explicit Dispatch(IDispatch* object) : m_object(object) {}
  ~Dispatch() {
    if (m_object) m_object->Release();
  }

  // Calls a method or reads a property; the arguments are in their order
  // of declaration.
  HRESULT Call(const wchar_t* name, WORD kind, std::vector<VARIANT> args, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO exception{};
    UINT argError = 0;
    VARIANT ignored;
    ::VariantInit(&ignored);
    hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result ? result : &ignored, &exception,
                          &argError);
    ::VariantClear(&ignored);
    for (VARIANT& v : args) ::VariantClear(&v);
    return hr;
  }

  HRESULT Method(const wchar_t* name, std::vector<VARIANT> args = {}, VARIANT* result = nullptr) {
    return Call(name, DISPATCH_METHOD, std::move(args), result);
  }
  double Double(const wchar_t* name, WORD kind) {
    VARIANT result;
    ::VariantInit(&result);
    if (FAILED(Call(name, kind, {}, &result)) || FAILED(::VariantChangeType(&result, &result, 0, VT_R8))) {
      Fail("a call for a number failed");
      return -2.0;
    }
    return result.dblVal;
  }

 private:
  IDispatch* m_object;
};

VARIANT Text(const std::wstring& text) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

VARIANT Long(LONG value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Real(double value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

IDispatch* Activate() {
  CLSID clsid{};
  HRESULT hr = ::CLSIDFromProgID(L"Travenor.VideoConverter", &clsid);
  if (FAILED(hr)) {
    Fail("CLSIDFromProgID(Travenor.VideoConverter)", hr);
    return nullptr;
  }
  IDispatch* object = nullptr;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr) || !object) {
    Fail("CoCreateInstance(IID_IDispatch)", hr);
    return nullptr;
  }
  return object;
}

// Opens the input and sets an AVI output: MPEG-4 part 2 video of the given
// size, MP2 audio.
bool Prepare(Dispatch& converter, const std::wstring& input, LONG width = 176, LONG height = 144) {
  HRESULT hr = converter.Method(L"Open", {Text(input)});
  if (hr != S_OK) {
    Fail("Open", hr);
    return false;
  }
  const double duration = converter.Double(L"Duration", DISPATCH_PROPERTYGET);
  if (duration <= 0.0) Fail("Duration is not positive after Open");
  hr = converter.Method(L"SetOutputVideoFormat",
                        {Long(TSY_VIDEO_FORMAT_AVI_XVID), Long(width), Long(height), Real(25.0), Long(400000)});
  if (FAILED(hr)) Fail("SetOutputVideoFormat", hr);
  hr = converter.Method(L"SetOutputAudioFormat", {Long(TSY_AUDIO_FORMAT_MP2), Long(128000), Long(44100), Long(2)});
  if (FAILED(hr)) Fail("SetOutputAudioFormat", hr);
  return true;
}

int RunDispatch(const std::wstring& input, const std::wstring& output) {
  IDispatch* object = Activate();
  if (!object) return 1;
  Dispatch converter(object);
  if (!Prepare(converter, input)) return 1;
  HRESULT hr = converter.Method(L"Save", {Text(output)});
  if (hr != S_OK) {
    Fail("Save", hr);
    return 1;
  }
  // -1.0 marks the end of the conversion.
  const DWORD start = ::GetTickCount();
  double position = 0.0;
  while ((position = converter.Double(L"GetTimeProcessed", DISPATCH_METHOD)) >= 0.0 &&
         ::GetTickCount() - start < 120000)
    ::Sleep(100);
  if (position >= 0.0) Fail("the conversion did not end within 120 s");
  converter.Method(L"Close");
  if (FileSize(output) <= 0) Fail("no output written");

  // The output opens again as a clip of about the same length.
  IDispatch* again = Activate();
  if (!again) return 1;
  Dispatch check(again);
  if (check.Method(L"Open", {Text(output)}) != S_OK) {
    Fail("the output does not open");
  } else {
    const double duration = check.Double(L"Duration", DISPATCH_PROPERTYGET);
    if (duration < 0.5 || duration > 1.5) Fail("the output's duration is not about 1 s");
  }
  return g_failures ? 1 : 0;
}

class Events final : public IMediaTranscoderEvents {
 public:
  void OnError(int code) override { m_error = code; }
  void OnStarted() override { m_started = true; }
  void OnFinished() override {
    m_finished = true;
    ::SetEvent(m_done);
  }
  HANDLE m_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> m_error{0};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
};

int RunPlain(const std::wstring& dll, const std::wstring& input, const std::wstring& output) {
  // The libraries Travenor.dll imports lie beside it, as COM loads it.
  HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    Fail("LoadLibraryExW(Travenor.dll)", HRESULT_FROM_WIN32(::GetLastError()));
    return 1;
  }
  auto create = reinterpret_cast<decltype(&CreateMediaTranscoder)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateMediaTranscoder")));
  auto release = reinterpret_cast<decltype(&FreeMediaTranscoder)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "FreeMediaTranscoder")));
  if (!create || !release) {
    Fail("the plain entry points are missing");
    return 1;
  }
  IMediaTranscoder* transcoder = nullptr;
  if (!create(&transcoder) || !transcoder) {
    Fail("CreateMediaTranscoder");
    return 1;
  }
  if (transcoder->Open(Utf8(input).c_str()) != 0) Fail("IMediaTranscoder::Open");
  double duration = 0.0;
  transcoder->GetDuration(&duration);
  if (duration <= 0.0) Fail("IMediaTranscoder::GetDuration is not positive");
  char name[100] = {};
  if (transcoder->GetAudioFormatName(TSY_AUDIO_FORMAT_MP2, name) != 0 || name[0] == '\0')
    Fail("IMediaTranscoder::GetAudioFormatName");
  // AAC is composed for an encoder that FFmpeg no longer has; the launcher
  // puts FFmpeg's own in its place.
  transcoder->SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 128000, 44100, 2);
  Events events;
  if (transcoder->Save(Utf8(output).c_str(), &events) != 0) {
    Fail("IMediaTranscoder::Save");
  } else if (::WaitForSingleObject(events.m_done, 120000) != WAIT_OBJECT_0) {
    Fail("OnFinished did not come within 120 s");
  } else {
    if (!events.m_started) Fail("OnStarted did not come");
    if (events.m_error != 0) Fail("OnError came", events.m_error);
  }
  transcoder->Close();
  release(transcoder);
  if (FileSize(output) <= 0) Fail("no output written by the plain face");
  return g_failures ? 1 : 0;
}

int RunHold(const std::wstring& input, const std::wstring& output, const std::wstring& marker) {
  IDispatch* object = Activate();
  if (!object) return 1;
  Dispatch converter(object);
  // A large picture keeps the encoder busy for a while.
  if (!Prepare(converter, input, 1920, 1080)) return 1;
  const HRESULT hr = converter.Method(L"Save", {Text(output)});
  if (hr != S_OK) {
    Fail("Save", hr);
    return 1;
  }
  HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  // Waits to be killed; a conversion that ends first fails the check
  // outside.
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    Fail("CoInitializeEx");
    return 1;
  }
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  int result = 2;
  if (mode == L"dispatch" && argc == 4)
    result = RunDispatch(argv[2], argv[3]);
  else if (mode == L"plain" && argc == 5)
    result = RunPlain(argv[2], argv[3], argv[4]);
  else if (mode == L"hold" && argc == 5)
    result = RunHold(argv[2], argv[3], argv[4]);
  else
    std::fputs("usage: com_host dispatch|plain|hold ...\n", stderr);
  ::CoUninitialize();
  return result;
}
