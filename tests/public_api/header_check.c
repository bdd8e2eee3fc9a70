/* Compiled as C and as C++ against the public headers: every declaration a
   host uses must be there and compile without a warning. */
#ifdef TRAVENOR_CHECK_WITH_X11
/* The X11 protocol headers bring <X11/Xmd.h> and its own BOOL and BYTE. */
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif
#include <travenor/media_transcoder.h>
#include <travenor/types.h>
#include <travenor/video_converter.h>

#if TRAVENOR_VERSION_MAJOR < 1
#error "no version"
#endif

#ifdef __cplusplus
#define CHECK_REF(guid) (guid)
#else
/* C has no references, so an IID parameter that C++ binds directly is passed here by address. */
#define CHECK_REF(guid) (&(guid))
#endif

/* C compilers can warn about a non-static function defined without an earlier prototype, so one is
   declared first. */
int check_header(IMediaTranscoder* t, IDispatch* d, ITypeInfo* ti, IProvideClassInfo* pci);

/* All four pointers are dereferenced without a check, so none may be null. */
int check_header(IMediaTranscoder* t, IDispatch* d, ITypeInfo* ti, IProvideClassInfo* pci) {
  VARIANT v;
  TYPEATTR* attr = NULL;
  FUNCDESC* func = NULL;
  ITypeLib* lib = NULL;
  ITypeComp* comp = NULL;
  ITypeInfo* cls = NULL;
  UINT index = 0;
  int major = 0;
  int failures = 0;
  VariantInit(&v);
  /* Naming brecVal checks that the header exposes the record member; with pvRecord null there is
     no record to destroy. */
  v.vt = VT_RECORD;
  v.brecVal.pvRecord = NULL;
  if (FAILED(VariantClear(&v))) ++failures;
  /* The tests short-circuit, so this whole group adds at most one failure. */
  if (TravenorGetVersion(&major, NULL, NULL) == NULL || TravenorErrorName(TSY_CONVERTER_ERROR_OPEN_FAILED) == NULL ||
      TravenorResultText(S_OK) == NULL || TravenorResultName(E_FAIL) == NULL || TravenorErrorText(0) == NULL)
    ++failures;
#ifdef __cplusplus
  if (t->Open("in.mp4") != 0) ++failures;
  if (TravenorTranscoderLastFailure(t) != TSY_CONVERTER_ERROR_SUCCESS) ++failures;
  if (TravenorTranscoderJobEnd(t) == TRAVENOR_JOB_STOPPED) ++failures;
  /* Descriptions go back through the ITypeInfo that lent them, whereas the library, ITypeComp and
     class info below are counted references with their own Release. Each is given back only after
     S_OK. */
  if (ti->GetTypeAttr(&attr) == S_OK) ti->ReleaseTypeAttr(attr);
  if (ti->GetFuncDesc(0, &func) == S_OK) ti->ReleaseFuncDesc(func);
  if (ti->GetContainingTypeLib(&lib, &index) == S_OK) lib->Release();
  if (ti->GetTypeComp(&comp) == S_OK) comp->Release();
  if (pci->GetClassInfo(&cls) == S_OK) cls->Release();
  void* p = NULL;
  if (d->QueryInterface(IID_IProvideClassInfo, &p) == S_OK) static_cast<IUnknown*>(p)->Release();
  if (d->QueryInterface(IID_ITypeInfo, &p) == S_OK) static_cast<IUnknown*>(p)->Release();
#else
  /* C spells out the vtable and passes the object again as the first argument. */
  if (t->lpVtbl->Open(t, "in.mp4") != 0) ++failures;
  if (TravenorTranscoderLastFailure(t) != TSY_CONVERTER_ERROR_SUCCESS) ++failures;
  if (TravenorTranscoderJobEnd(t) == TRAVENOR_JOB_STOPPED) ++failures;
  if (ti->lpVtbl->GetTypeAttr(ti, &attr) == S_OK) ti->lpVtbl->ReleaseTypeAttr(ti, attr);
  if (ti->lpVtbl->GetFuncDesc(ti, 0, &func) == S_OK) ti->lpVtbl->ReleaseFuncDesc(ti, func);
  if (ti->lpVtbl->GetContainingTypeLib(ti, &lib, &index) == S_OK) lib->lpVtbl->Release(lib);
  if (ti->lpVtbl->GetTypeComp(ti, &comp) == S_OK) comp->lpVtbl->Release(comp);
  if (pci->lpVtbl->GetClassInfo(pci, &cls) == S_OK) cls->lpVtbl->Release(cls);
  {
    /* The inner block lets p be declared after statements, which C90 otherwise forbids. */
    void* p = NULL;
    if (d->lpVtbl->QueryInterface(d, CHECK_REF(IID_IProvideClassInfo), &p) == S_OK)
      ((IUnknown*)p)->lpVtbl->Release((IUnknown*)p);
  }
#endif
  if (attr && attr->typekind == TKIND_DISPATCH && func && func->invkind == INVOKE_FUNC) ++failures;
  /* The sum mixes both values: major 1 with two failures gives 3. */
  return failures + major;
}
