// The binding of the outside libraries of the graphics-card paths.
//
// They are loaded at run time from the binding's search folder (the
// component's own folder, see GetAVLibrarySearchFolder) and their functions
// are bound by name. A library or function that is missing is null: the
// encoder that needs it is then not available, which is no failure. A
// library, once loaded, stays loaded until the process ends.
#pragma once

#include <string>

#include "encoders/cuda_encoder_api.h"

namespace encoders {

// The helper library with the cards' test functions.
#ifdef _WIN32
inline constexpr const char* kGpuHelperLibrary = "ravozarozozu.dll";
#else
inline constexpr const char* kGpuHelperLibrary = "libravozarozozu.so";
#endif

// The entry point `name` of the outside library `file` in the search
// folder; null when the folder is not set or the library or the entry point
// is missing.
void* BindOutsideFunction(const std::string& file, const char* name);

// The same, typed by the entry point's declaration:
//   auto test = BindOutsideFunction<decltype(::testNvGPU)>(kGpuHelperLibrary, "testNvGPU");
template <typename Fn>
Fn* BindOutsideFunction(const std::string& file, const char* name) {
  return reinterpret_cast<Fn*>(BindOutsideFunction(file, name));
}

}  // namespace encoders
