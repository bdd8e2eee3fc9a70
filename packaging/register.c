/* travenor-register [--unregister]: registers the component that lies
   beside this program (libtravenor.so.1) and its AMD transcoding service in
   the registry store, or removes their registrations, through its own DllRegisterServer and
   DllUnregisterServer. The package's maintainer scripts run it, so it needs
   nothing but the library's package. Exit status 0 when the call answered
   S_OK. */
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int32_t (*Entry)(void);

/* Calls NAME of the module FILE in FOLDER; 0 for S_OK. */
static int Call(const char* folder, const char* file, const char* name, int required) {
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", folder, file) >= (int)sizeof path) return 1;
  if (!required && access(path, F_OK) != 0) return 0;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "travenor-register: %s\n", dlerror());
    return 1;
  }
  Entry entry;
  *(void**)&entry = dlsym(module, name);
  if (!entry) {
    fprintf(stderr, "travenor-register: %s lacks %s\n", path, name);
    dlclose(module);
    return 1;
  }
  const int32_t hr = entry();
  dlclose(module);
  if (hr != 0) {
    fprintf(stderr, "travenor-register: %s of %s: 0x%08X\n", name, path, (unsigned)hr);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int unregistering = argc == 2 && strcmp(argv[1], "--unregister") == 0;
  if (argc > 2 || (argc == 2 && !unregistering)) {
    fprintf(stderr, "usage: travenor-register [--unregister]\n");
    return 2;
  }
  char folder[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 1);
  if (n <= 0) {
    perror("travenor-register: /proc/self/exe");
    return 1;
  }
  folder[n] = '\0';
  char* slash = strrchr(folder, '/');
  if (!slash) return 1;
  *slash = '\0';
  const char* name = unregistering ? "DllUnregisterServer" : "DllRegisterServer";
  /* The AMD transcoding service beside the component has an entry of its
     own, registered and unregistered with the converter's (as the host's
     register command does). */
  const int failed = Call(folder, "libtravenor.so.1", name, 1);
  return Call(folder, "libTsyXCodeService.so", name, 0) || failed ? 1 : 0;
}
