// A host of the plain face written the usual ways, run from a folder of its
// own (not the component's), where a decoy avcodec-59.dll lies beside it:
//
//   plain_host other-folder <dll> <input> <output>
//       LoadLibraryW(<dll>) by its full path alone, as most hosts do, and a
//       conversion through IMediaTranscoder;
//   plain_host hardened <dll> <input> <output>
//       the same after SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32),
//       which takes the host's folder and PATH out of the loader's search;
//   plain_host apartment <dll> <input> <output>
//       the host's threads keep the apartments they choose: the main thread
//       enters a multithreaded one before CreateMediaTranscoder and converts,
//       a second thread creates a converter without entering any, converts,
//       and then enters a multithreaded one, a third thread frees that
//       converter, and
//       a fourth in a single-threaded apartment creates, converts and frees
//       one, then leaves its apartment and enters the multithreaded one
//       (every converter holds the AMD path's encoder, whose COM work is its
//       own; with a simulated AMD card it asks its service only for a job
//       the card could take).
//
// After each, the decoy was never loaded and the FFmpeg libraries in use are
// the ones beside <dll>. Exit status 0 when every check held; each failed
// check is one line on standard error.
#include <windows.h>
//
#include <objbase.h>
#include <travenor/media_transcoder.h>

#include <cstdio>
#include <string>

namespace {

int g_failures = 0;

void Fail(const char* what, unsigned long code = 0) {
  std::fprintf(stderr, "plain_host: %s (0x%08lX)\n", what, code);
  ++g_failures;
}

std::string Utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::wstring ModulePath(HMODULE module) {
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(module, buffer, 32768);
  return std::wstring(buffer, n);
}

LONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class Events final : public IMediaTranscoderEvents {
 public:
  void TRAVENOR_CALL OnError(int code) override { m_error = code; }
  void TRAVENOR_CALL OnStarted() override {}
  void TRAVENOR_CALL OnFinished() override { ::SetEvent(m_done); }
  HANDLE m_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile int m_error = 0;
};

struct Component {
  decltype(&CreateMediaTranscoder) create = nullptr;
  decltype(&FreeMediaTranscoder) release = nullptr;
};

bool Load(const std::wstring& dll, Component& component) {
  HMODULE module = ::LoadLibraryW(dll.c_str());
  if (!module) {
    Fail("LoadLibraryW(Travenor.dll) by its full path", ::GetLastError());
    return false;
  }
  component.create = reinterpret_cast<decltype(&CreateMediaTranscoder)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateMediaTranscoder")));
  component.release = reinterpret_cast<decltype(&FreeMediaTranscoder)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "FreeMediaTranscoder")));
  if (!component.create || !component.release) Fail("the plain entry points are missing");
  return component.create && component.release;
}

// Opens the input and converts it with AAC, through the FFmpeg program.
void Convert(IMediaTranscoder* transcoder, const std::wstring& input, const std::wstring& output) {
  if (transcoder->Open(Utf8(input).c_str()) != 0) {
    Fail("IMediaTranscoder::Open", static_cast<unsigned long>(transcoder->GetLastErrorCode()));
    return;
  }
  transcoder->SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 128000, 44100, 2);
  Events events;
  if (transcoder->Save(Utf8(output).c_str(), &events) != 0)
    Fail("IMediaTranscoder::Save", static_cast<unsigned long>(transcoder->GetLastErrorCode()));
  else if (::WaitForSingleObject(events.m_done, 120000) != WAIT_OBJECT_0)
    Fail("OnFinished did not come within 120 s");
  else if (events.m_error != 0)
    Fail("OnError came", static_cast<unsigned long>(events.m_error));
  transcoder->Close();
  if (FileSize(output) <= 0) Fail("no output written");
}

// The decoy beside the host was not loaded; avcodec-59.dll is the one
// beside the component.
void CheckLibraries(const std::wstring& dll) {
  const std::wstring decoy = FolderOf(ModulePath(nullptr)) + L"avcodec-59.dll";
  if (FileSize(decoy) <= 0) Fail("the decoy avcodec-59.dll is not beside the host");
  HMODULE loaded = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, decoy.c_str(), &loaded) && loaded)
    Fail("the decoy avcodec-59.dll beside the host was loaded");
  HMODULE codec = ::GetModuleHandleW(L"avcodec-59.dll");
  if (!codec) {
    Fail("avcodec-59.dll is not loaded");
  } else if (_wcsicmp(ModulePath(codec).c_str(), (FolderOf(dll) + L"avcodec-59.dll").c_str()) != 0) {
    std::fprintf(stderr, "plain_host: avcodec-59.dll loaded from %s\n", Utf8(ModulePath(codec)).c_str());
    Fail("avcodec-59.dll is not the component's");
  }
}

int RunLoaded(const std::wstring& dll, const std::wstring& input, const std::wstring& output) {
  Component component;
  if (!Load(dll, component)) return 1;
  IMediaTranscoder* transcoder = nullptr;
  if (!component.create(&transcoder) || !transcoder) {
    Fail("CreateMediaTranscoder");
    return 1;
  }
  Convert(transcoder, input, output);
  component.release(transcoder);
  CheckLibraries(dll);
  return g_failures ? 1 : 0;
}

// The apartment type of the calling thread, or the error that says it has
// none.
HRESULT ApartmentOf(APTTYPE* type) {
  APTTYPEQUALIFIER qualifier{};
  return ::CoGetApartmentType(type, &qualifier);
}

// Whether the calling thread is in a single-threaded apartment: a thread
// that entered none is in none, or in the process's multithreaded one
// implicitly while another thread holds it.
bool InSingleThreadedApartment() {
  APTTYPE type{};
  return ApartmentOf(&type) == S_OK && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

struct Created {
  Component* component;
  std::wstring input, output;
  IMediaTranscoder* transcoder = nullptr;
};

DWORD WINAPI CreateWithoutApartment(void* argument) {
  auto* created = static_cast<Created*>(argument);
  if (!created->component->create(&created->transcoder) || !created->transcoder) {
    Fail("CreateMediaTranscoder on the second thread");
    return 1;
  }
  if (InSingleThreadedApartment())
    Fail("CreateMediaTranscoder left the creating thread in a single-threaded apartment");
  // A job from a thread in no apartment.
  Convert(created->transcoder, created->input, created->output);
  if (InSingleThreadedApartment()) Fail("a conversion left the thread in a single-threaded apartment");
  return 0;
}

DWORD WINAPI EnterMultithreaded(void*) {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr != S_OK && hr != S_FALSE) {
    Fail("CoInitializeEx(COINIT_MULTITHREADED) after CreateMediaTranscoder", static_cast<unsigned long>(hr));
    return 1;
  }
  APTTYPE type{};
  if (ApartmentOf(&type) != S_OK || type != APTTYPE_MTA) Fail("the thread is not in the multithreaded apartment");
  ::CoUninitialize();
  return 0;
}

DWORD WINAPI Free(void* argument) {
  auto* created = static_cast<Created*>(argument);
  created->component->release(created->transcoder);
  if (InSingleThreadedApartment()) Fail("FreeMediaTranscoder left the freeing thread in a single-threaded apartment");
  return 0;
}

struct Job {
  Component* component;
  std::wstring input;
  std::wstring output;
};

// In a single-threaded apartment of the host's own: a converter made,
// converting and freed leaves the thread in that apartment, entered once.
DWORD WINAPI ConvertInSingleThreaded(void* argument) {
  auto* job = static_cast<Job*>(argument);
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr != S_OK) {
    Fail("CoInitializeEx(COINIT_APARTMENTTHREADED)", static_cast<unsigned long>(hr));
    return 1;
  }
  IMediaTranscoder* transcoder = nullptr;
  if (!job->component->create(&transcoder) || !transcoder) {
    Fail("CreateMediaTranscoder in a single-threaded apartment");
  } else {
    if (!InSingleThreadedApartment()) Fail("CreateMediaTranscoder took the thread out of its apartment");
    Convert(transcoder, job->input, job->output);
    if (!InSingleThreadedApartment()) Fail("a conversion took the thread out of its apartment");
    job->component->release(transcoder);
  }
  if (!InSingleThreadedApartment()) Fail("FreeMediaTranscoder took the thread out of its apartment");
  ::CoUninitialize();
  // The host's entry was the only one: the thread is in none now, and free
  // to enter the other kind.
  if (InSingleThreadedApartment()) Fail("the component left an entry of its own on the host's thread");
  hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr != S_OK)
    Fail("CoInitializeEx(COINIT_MULTITHREADED) after leaving the single-threaded apartment",
         static_cast<unsigned long>(hr));
  if (SUCCEEDED(hr)) ::CoUninitialize();
  return 0;
}

// Runs `routine` on a thread of its own of the host, to its end.
void OnThread(LPTHREAD_START_ROUTINE routine, void* argument) {
  HANDLE thread = ::CreateThread(nullptr, 0, routine, argument, 0, nullptr);
  if (!thread || ::WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0) Fail("a host thread did not end");
  if (thread) ::CloseHandle(thread);
}

int RunApartments(const std::wstring& dll, const std::wstring& input, const std::wstring& output) {
  Component component;
  if (!Load(dll, component)) return 1;
  // Before any converter: the host's choice.
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr != S_OK)
    Fail("CoInitializeEx(COINIT_MULTITHREADED) before CreateMediaTranscoder", static_cast<unsigned long>(hr));
  // A converter of the multithreaded host's main thread converts.
  IMediaTranscoder* transcoder = nullptr;
  if (!component.create(&transcoder) || !transcoder) {
    Fail("CreateMediaTranscoder");
  } else {
    APTTYPE type{};
    if (ApartmentOf(&type) != S_OK || type != APTTYPE_MTA) Fail("the main thread left the multithreaded apartment");
    Convert(transcoder, input, output);
    component.release(transcoder);
  }
  // A converter made and converting on a thread without an apartment, and
  // freed on another.
  const auto beside = [&output](const wchar_t* suffix) {
    std::wstring name = output;
    const std::size_t dot = name.find_last_of(L'.');
    name.insert(dot == std::wstring::npos ? name.size() : dot, suffix);
    return name;
  };
  Created created{&component, input, beside(L" no apartment")};
  OnThread(CreateWithoutApartment, &created);
  if (created.transcoder) {
    OnThread(EnterMultithreaded, nullptr);
    OnThread(Free, &created);
  }
  // A single-threaded host thread, another output beside the first.
  Job job{&component, input, beside(L" single-threaded")};
  OnThread(ConvertInSingleThreaded, &job);
  // The threads that created and freed converters are the host's again:
  // a new one enters the multithreaded apartment as well.
  OnThread(EnterMultithreaded, nullptr);
  ::CoUninitialize();
  CheckLibraries(dll);
  return g_failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (argc == 5 && mode == L"other-folder") return RunLoaded(argv[2], argv[3], argv[4]);
  if (argc == 5 && mode == L"hardened") {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      Fail("SetDefaultDllDirectories", ::GetLastError());
      return 1;
    }
    return RunLoaded(argv[2], argv[3], argv[4]);
  }
  if (argc == 5 && mode == L"apartment") return RunApartments(argv[2], argv[3], argv[4]);
  std::fputs("usage: plain_host other-folder|hardened|apartment DLL INPUT OUTPUT\n", stderr);
  return 2;
}
