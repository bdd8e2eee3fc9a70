// The host's view of the component: activation and the converter's faces,
// through the component's public headers only.
#pragma once

#include <travenor/video_converter.h>

#include <string>

namespace host {

// The faces of one converter object; each holds one reference.
struct Converter {
  IVideoConverter6* v6 = nullptr;
  IVideoConverter5* v5 = nullptr;
  IVideoConverter4* v4 = nullptr;
  IAVInformationExtractor2* info = nullptr;
  ITsyIntegrator* integrator = nullptr;

  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();
};

// Where the component comes from: a library path (loaded in process), or the
// registry store (ProgID "Travenor.VideoConverter").
struct ActivationOptions {
  std::string componentPath;  // empty: <own folder>/../lib/travenor/libtravenor.so
  bool registered = false;
  bool perUser = false;  // register: the user's classes (DllInstall "user")
};

std::string DefaultComponentPath();
// The folder of the component library that will be (or was) loaded.
std::string ComponentFolder(const ActivationOptions& options);

// "0x80070005 E_ACCESSDENIED": the result in hex, with the component's name
// for it once the component is loaded.
std::string ResultText(HRESULT hr);
// The component's sentence for a result; empty when it has none.
std::string ResultSentence(HRESULT hr);
// The loaded component's own version ("1.7.39"); empty when it cannot be
// loaded or does not say.
std::string ComponentVersion(const ActivationOptions& options);

// Creates a converter; on failure returns false with a one-line reason.
bool CreateConverter(const ActivationOptions& options, Converter& out, std::string& reason);

// Calls DllRegisterServer or DllUnregisterServer of the component, and of
// the AMD transcoding service when it lies beside the component; the result
// is the first failure.
bool CallRegistration(const ActivationOptions& options, bool registering, HRESULT& result, std::string& reason);

}  // namespace host
