/* travenor-register [--unregister]: registers the component that lies
   beside this program (libtravenor.so.1) in the registry store, or removes
   its registration, through its own DllRegisterServer and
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

int main(int argc, char** argv) {
  const int unregistering = argc == 2 && strcmp(argv[1], "--unregister") == 0;
  if (argc > 2 || (argc == 2 && !unregistering)) {
    fprintf(stderr, "usage: travenor-register [--unregister]\n");
    return 2;
  }
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    perror("travenor-register: /proc/self/exe");
    return 1;
  }
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  static const char kComponent[] = "/libtravenor.so.1";
  if (!slash || (size_t)(slash - path) + sizeof kComponent > sizeof path) return 1;
  memcpy(slash, kComponent, sizeof kComponent);
  void* component = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!component) {
    fprintf(stderr, "travenor-register: %s\n", dlerror());
    return 1;
  }
  const char* name = unregistering ? "DllUnregisterServer" : "DllRegisterServer";
  Entry entry;
  *(void**)&entry = dlsym(component, name);
  if (!entry) {
    fprintf(stderr, "travenor-register: %s lacks %s\n", path, name);
    dlclose(component);
    return 1;
  }
  const int32_t hr = entry();
  dlclose(component);
  if (hr != 0) {
    fprintf(stderr, "travenor-register: %s: 0x%08X\n", name, (unsigned)hr);
    return 1;
  }
  return 0;
}
