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
//   com_host typelib                      compare the registered type library
//       (Travenor.dll's TYPELIB resource) with the object's own type
//       information and its GetIDsOfNames
//   com_host mta <input>                 from a multithreaded apartment, use
//       the converter (which lives in an apartment-threaded one) through its
//       own interfaces: every call crosses apartments through the proxies
//       the registered type library makes
//
// Exit status 0 when every check held; each failed check is one line on
// standard error.
#include <windows.h>
//
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <travenor/media_transcoder.h>
#include <travenor/video_converter.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN64
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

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
  void TRAVENOR_CALL OnError(int code) override { m_error = code; }
  void TRAVENOR_CALL OnStarted() override { m_started = true; }
  void TRAVENOR_CALL OnFinished() override {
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

// ---- The type library against the object's own type information ----

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(m_text); }
  BSTR* operator&() { return &m_text; }
  std::wstring str() const { return m_text ? std::wstring(m_text, ::SysStringLen(m_text)) : L"(none)"; }

 private:
  BSTR m_text = nullptr;
};

std::wstring Hex(unsigned long value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%lx", value);
  return text;
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  ::StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring TypeName(ITypeInfo* info) {
  Bstr name;
  info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  return name.str();
}

// A type as text: "BSTR", "LONG*", "TTSYVideoStreamOptions"; a user type by
// its name, as the owner's reference resolves it.
std::wstring TypeText(ITypeInfo* owner, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_PTR:
      return TypeText(owner, *type.lptdesc) + L"*";
    case VT_USERDEFINED: {
      ITypeInfo* ref = nullptr;
      if (FAILED(owner->GetRefTypeInfo(type.hreftype, &ref))) return L"(unresolved)";
      const std::wstring name = TypeName(ref);
      ref->Release();
      return name;
    }
    case VT_I4:
      return L"LONG";
    case VT_UI4:
      return L"ULONG";
    case VT_INT:
      return L"INT";
    case VT_R8:
      return L"double";
    case VT_BSTR:
      return L"BSTR";
    case VT_VOID:
      return L"void";
    default:
      return L"vt" + std::to_wstring(type.vt);
  }
}

// One function of a dispatch view: kind, name, DISPID, parameters (flags,
// type, name) and result.
struct Function {
  std::wstring name;
  MEMBERID memid = 0;
  std::wstring text;
};

Function DescribeFunction(ITypeInfo* info, const FUNCDESC& fd) {
  Function f;
  f.memid = fd.memid;
  BSTR names[16] = {};
  UINT count = 0;
  info->GetNames(fd.memid, names, 16, &count);
  f.name = count ? std::wstring(names[0], ::SysStringLen(names[0])) : L"(none)";
  std::wstring& t = f.text;
  t = fd.invkind == INVOKE_PROPERTYGET ? L"propget " : fd.invkind == INVOKE_PROPERTYPUT ? L"propput " : L"";
  t += f.name + L" [" + Hex(static_cast<unsigned long>(fd.memid)) + L"](";
  for (SHORT p = 0; p < fd.cParams; ++p) {
    const USHORT flags = fd.lprgelemdescParam[p].paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT);
    t += p ? L", " : L"";
    t += flags == (PARAMFLAG_FIN | PARAMFLAG_FOUT) ? L"[in, out] " : flags == PARAMFLAG_FOUT ? L"[out] " : L"[in] ";
    t += TypeText(info, fd.lprgelemdescParam[p].tdesc);
    // A property's get and put share one DISPID, so GetNames cannot tell
    // their parameter names apart.
    if (fd.invkind == INVOKE_FUNC)
      t += L" " + (static_cast<UINT>(p) + 1 < count ? std::wstring(names[p + 1], ::SysStringLen(names[p + 1])) : L"?");
  }
  t += L") -> " + TypeText(info, fd.elemdescFunc.tdesc);
  for (UINT n = 0; n < count; ++n) ::SysFreeString(names[n]);
  return f;
}

// The vtable slot of each function of an interface view, its bases' first,
// keyed by kind and name; IDispatch's own are left out.
void VtableSlots(ITypeInfo* info, std::map<std::wstring, long>& slots) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  if (::IsEqualGUID(attr->guid, IID_IDispatch) || ::IsEqualGUID(attr->guid, IID_IUnknown)) {
    info->ReleaseTypeAttr(attr);
    return;
  }
  HREFTYPE base = 0;
  ITypeInfo* baseInfo = nullptr;
  if (attr->cImplTypes && SUCCEEDED(info->GetRefTypeOfImplType(0, &base)) &&
      SUCCEEDED(info->GetRefTypeInfo(base, &baseInfo))) {
    VtableSlots(baseInfo, slots);
    baseInfo->Release();
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(i, &fd))) continue;
    Bstr name;
    info->GetDocumentation(fd->memid, &name, nullptr, nullptr, nullptr);
    slots[std::to_wstring(fd->invkind) + name.str()] = fd->oVft / static_cast<long>(sizeof(void*));
    info->ReleaseFuncDesc(fd);
  }
  info->ReleaseTypeAttr(attr);
}

// What a type holds, one line of text per member: the functions of a
// dispatch view (with their vtable slots, for early binding), the fields of
// a record, the constants of an enumeration, the interfaces of a class.
struct TypeView {
  std::wstring head;  // kind, GUID, version, size
  std::vector<std::wstring> members;
  std::vector<Function> functions;
};

TypeView Describe(ITypeInfo* info) {
  TypeView view;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) {
    view.head = L"(no attributes)";
    return view;
  }
  view.head = L"kind " + std::to_wstring(attr->typekind) + L" " + GuidText(attr->guid);
  if (attr->typekind == TKIND_COCLASS)
    view.head += L" version " + std::to_wstring(attr->wMajorVerNum) + L"." + std::to_wstring(attr->wMinorVerNum);
  if (attr->typekind == TKIND_RECORD)
    view.head +=
        L" size " + std::to_wstring(attr->cbSizeInstance) + L" alignment " + std::to_wstring(attr->cbAlignment);
  if (attr->typekind == TKIND_DISPATCH && !(attr->wTypeFlags & TYPEFLAG_FDUAL)) view.head += L" not dual";

  std::map<std::wstring, long> slots;
  HREFTYPE interfaceView = 0;
  ITypeInfo* interfaceInfo = nullptr;
  if (attr->typekind == TKIND_DISPATCH &&
      SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &interfaceView)) &&
      SUCCEEDED(info->GetRefTypeInfo(interfaceView, &interfaceInfo))) {
    VtableSlots(interfaceInfo, slots);
    interfaceInfo->Release();
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(i, &fd))) continue;
    // IUnknown's and IDispatch's own functions, which a dual's dispatch view
    // of a type library lists first.
    if (!(fd->wFuncFlags & FUNCFLAG_FRESTRICTED)) {
      Function f = DescribeFunction(info, *fd);
      const auto slot = slots.find(std::to_wstring(fd->invkind) + f.name);
      f.text += L" slot " + (slot != slots.end() ? std::to_wstring(slot->second) : L"?");
      view.members.push_back(f.text);
      view.functions.push_back(std::move(f));
    }
    info->ReleaseFuncDesc(fd);
  }
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* vd = nullptr;
    if (FAILED(info->GetVarDesc(i, &vd))) continue;
    Bstr name;
    info->GetDocumentation(vd->memid, &name, nullptr, nullptr, nullptr);
    if (vd->varkind == VAR_CONST && vd->lpvarValue)
      view.members.push_back(name.str() + L" = " + std::to_wstring(vd->lpvarValue->lVal));
    else
      view.members.push_back(name.str() + L" at " + std::to_wstring(vd->oInst) + L" " +
                             TypeText(info, vd->elemdescVar.tdesc));
    info->ReleaseVarDesc(vd);
  }
  for (UINT i = 0; attr->typekind == TKIND_COCLASS && i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    INT flags = 0;
    ITypeInfo* implemented = nullptr;
    info->GetImplTypeFlags(i, &flags);
    if (FAILED(info->GetRefTypeOfImplType(i, &ref)) || FAILED(info->GetRefTypeInfo(ref, &implemented))) continue;
    view.members.push_back(std::wstring(flags & IMPLTYPEFLAG_FDEFAULT ? L"[default] " : L"") + TypeName(implemented));
    implemented->Release();
  }
  info->ReleaseTypeAttr(attr);
  return view;
}

// The mismatches found, one row each: where, what the type library says,
// what the component says.
struct Mismatch {
  std::wstring where;
  std::wstring library;
  std::wstring component;
};

void CompareViews(const std::wstring& type, const TypeView& library, const TypeView& component,
                  std::vector<Mismatch>& mismatches) {
  if (library.head != component.head) mismatches.push_back({type, library.head, component.head});
  if (library.members.size() != component.members.size())
    mismatches.push_back(
        {type + L" members", std::to_wstring(library.members.size()), std::to_wstring(component.members.size())});
  for (std::size_t i = 0; i < library.members.size() && i < component.members.size(); ++i)
    if (library.members[i] != component.members[i])
      mismatches.push_back({type + L" member " + std::to_wstring(i), library.members[i], component.members[i]});
}

// The type library's name and help text, the component's.
std::wstring LibraryText(ITypeLib* library) {
  Bstr name, help;
  library->GetDocumentation(-1, &name, &help, nullptr, nullptr);
  return name.str() + L" \"" + help.str() + L"\"";
}

int RunTypeLibrary() {
  ITypeLib* library = nullptr;
  HRESULT hr = ::LoadRegTypeLib(LIBID_Travenor, 1, 0, 0, &library);
  if (FAILED(hr)) {
    Fail("LoadRegTypeLib(LIBID_Travenor, 1, 0)", hr);
    return 1;
  }
  std::vector<Mismatch> mismatches;
  TLIBATTR* libAttr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&libAttr))) {
    if (!::IsEqualGUID(libAttr->guid, LIBID_Travenor) || libAttr->wMajorVerNum != 1 || libAttr->wMinorVerNum != 0 ||
        libAttr->syskind != kSysKind)
      mismatches.push_back({L"library",
                            GuidText(libAttr->guid) + L" " + std::to_wstring(libAttr->wMajorVerNum) + L"." +
                                std::to_wstring(libAttr->wMinorVerNum) + L" syskind " +
                                std::to_wstring(libAttr->syskind),
                            GuidText(LIBID_Travenor) + L" 1.0 syskind " + std::to_wstring(kSysKind)});
    library->ReleaseTLibAttr(libAttr);
  }

  IDispatch* object = Activate();
  if (!object) return 1;
  // The component's own library, reached from its class information.
  IProvideClassInfo* classInfo = nullptr;
  ITypeInfo* ownClass = nullptr;
  ITypeLib* own = nullptr;
  UINT index = 0;
  hr = object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo));
  if (SUCCEEDED(hr)) hr = classInfo->GetClassInfo(&ownClass);
  if (SUCCEEDED(hr)) hr = ownClass->GetContainingTypeLib(&own, &index);
  if (FAILED(hr)) {
    Fail("the object's own type library through IProvideClassInfo", hr);
    return 1;
  }
  if (LibraryText(library) != LibraryText(own))
    mismatches.push_back({L"library text", LibraryText(library), LibraryText(own)});

  // Every type of the component's library, found by name in the type
  // library; IDispatch is stdole2's there.
  UINT described = 0;
  for (UINT i = 0; i < own->GetTypeInfoCount(); ++i) {
    ITypeInfo* ownType = nullptr;
    if (FAILED(own->GetTypeInfo(i, &ownType))) continue;
    const std::wstring name = TypeName(ownType);
    if (name == L"IDispatch") {
      ownType->Release();
      continue;
    }
    ++described;
    ITypeInfo* libraryType = nullptr;
    for (UINT j = 0; !libraryType && j < library->GetTypeInfoCount(); ++j) {
      ITypeInfo* candidate = nullptr;
      if (FAILED(library->GetTypeInfo(j, &candidate))) continue;
      if (TypeName(candidate) == name)
        libraryType = candidate;
      else
        candidate->Release();
    }
    if (!libraryType) {
      mismatches.push_back({name, L"(missing)", L"(described)"});
      ownType->Release();
      continue;
    }
    const TypeView libraryView = Describe(libraryType);
    const TypeView ownView = Describe(ownType);
    CompareViews(name, libraryView, ownView, mismatches);

    // A dual interface: the object's face answers GetIDsOfNames with the
    // type library's DISPIDs, and its GetTypeInfo counts the same functions.
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(ownType->GetTypeAttr(&attr))) {
      IDispatch* face = nullptr;
      if (attr->typekind == TKIND_DISPATCH &&
          FAILED(object->QueryInterface(attr->guid, reinterpret_cast<void**>(&face))))
        mismatches.push_back({name, L"(an interface)", L"QueryInterface fails"});
      ITypeInfo* faceInfo = nullptr;
      TYPEATTR* faceAttr = nullptr;
      if (face && SUCCEEDED(face->GetTypeInfo(0, LOCALE_USER_DEFAULT, &faceInfo)) &&
          SUCCEEDED(faceInfo->GetTypeAttr(&faceAttr))) {
        if (faceAttr->cFuncs != libraryView.functions.size())
          mismatches.push_back({name + L" GetTypeInfo's functions", std::to_wstring(libraryView.functions.size()),
                                std::to_wstring(faceAttr->cFuncs)});
        faceInfo->ReleaseTypeAttr(faceAttr);
      } else if (face) {
        mismatches.push_back({name, L"(type information)", L"GetTypeInfo fails"});
      }
      if (faceInfo) faceInfo->Release();
      for (const Function& f : libraryView.functions) {
        if (!face) break;
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(f.name.c_str())};
        face->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (id != f.memid)
          mismatches.push_back({name + L" GetIDsOfNames(" + f.name + L")", Hex(static_cast<unsigned long>(f.memid)),
                                Hex(static_cast<unsigned long>(id))});
      }
      if (face) face->Release();
      // A record: oleaut32 makes its IRecordInfo from the registered
      // library, as a host does to pass one to the object.
      IRecordInfo* record = nullptr;
      ULONG size = 0;
      if (attr->typekind == TKIND_RECORD &&
          (FAILED(::GetRecordInfoFromGuids(LIBID_Travenor, 1, 0, 0, attr->guid, &record)) ||
           FAILED(record->GetSize(&size)) || size != attr->cbSizeInstance))
        mismatches.push_back({name + L" GetRecordInfoFromGuids", L"size " + std::to_wstring(size),
                              L"size " + std::to_wstring(attr->cbSizeInstance)});
      if (record) record->Release();
      ownType->ReleaseTypeAttr(attr);
    }
    libraryType->Release();
    ownType->Release();
  }
  if (library->GetTypeInfoCount() != described)
    mismatches.push_back(
        {L"types", std::to_wstring(library->GetTypeInfoCount()), std::to_wstring(described) + L" and IDispatch"});

  // The class: the one that the ProgID names and the public header declares.
  ITypeInfo* libraryClass = nullptr;
  CLSID registered{};
  ::CLSIDFromProgID(L"Travenor.VideoConverter", &registered);
  if (FAILED(library->GetTypeInfoOfGuid(CLSID_VideoConverter, &libraryClass)) ||
      !::IsEqualGUID(registered, CLSID_VideoConverter))
    mismatches.push_back({L"class", L"(CLSID_VideoConverter)", GuidText(registered)});
  if (libraryClass) libraryClass->Release();

  for (const Mismatch& m : mismatches)
    std::fprintf(stderr, "com_host: %s: type library '%s', component '%s'\n", Utf8(m.where).c_str(),
                 Utf8(m.library).c_str(), Utf8(m.component).c_str());
  if (!mismatches.empty()) Fail("the type library differs from the component's own type information");
  ownClass->Release();
  classInfo->Release();
  object->Release();
  library->Release();
  return g_failures ? 1 : 0;
}

// The caller is in the multithreaded apartment; COM makes the apartment
// converter in an apartment of its own and hands out proxies.
int RunAcrossApartments(const std::wstring& input) {
  CLSID clsid{};
  HRESULT hr = ::CLSIDFromProgID(L"Travenor.VideoConverter", &clsid);
  if (FAILED(hr)) {
    Fail("CLSIDFromProgID(Travenor.VideoConverter)", hr);
    return 1;
  }
  IVideoConverter3* converter = nullptr;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoConverter3,
                          reinterpret_cast<void**>(&converter));
  if (FAILED(hr) || !converter) {
    Fail("CoCreateInstance(IID_IVideoConverter3) from the multithreaded apartment", hr);
    return 1;
  }
  BSTR name = ::SysAllocString(input.c_str());
  hr = converter->Open(name);
  ::SysFreeString(name);
  if (hr != S_OK) Fail("Open through the proxy", hr);
  double duration = 0.0;
  LONG width = 0;
  BSTR codec = nullptr;
  if (FAILED(converter->get_Duration(&duration)) || duration < 0.5 || duration > 1.5)
    Fail("Duration through the proxy is not about 1 s");
  if (FAILED(converter->get_OriginalVideoWidth(&width)) || width != 176)
    Fail("OriginalVideoWidth through the proxy is not 176");
  if (FAILED(converter->get_OriginalVideoCodec(&codec)) || !codec || std::wstring(codec) != L"mpeg4")
    Fail("OriginalVideoCodec through the proxy is not mpeg4");
  ::SysFreeString(codec);
  // Another of the class's interfaces, asked of the proxy.
  IAVInformationExtractor2* info = nullptr;
  hr = converter->QueryInterface(IID_IAVInformationExtractor2, reinterpret_cast<void**>(&info));
  if (FAILED(hr) || !info)
    Fail("QueryInterface(IID_IAVInformationExtractor2) of the proxy", hr);
  else
    info->Release();
  converter->Close();
  converter->Release();
  return g_failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool multithreaded = argc > 1 && std::wstring(argv[1]) == L"mta";
  if (FAILED(::CoInitializeEx(nullptr, multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) {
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
  else if (mode == L"typelib" && argc == 2)
    result = RunTypeLibrary();
  else if (mode == L"mta" && argc == 3)
    result = RunAcrossApartments(argv[2]);
  else
    std::fputs("usage: com_host dispatch|plain|hold|typelib|mta ...\n", stderr);
  ::CoUninitialize();
  return result;
}
