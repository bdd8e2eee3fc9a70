// A host with automation helpers of its own, as a host that carries its
// own COM layer has: linked against the component, it must not receive the
// component's internal allocations and frees. Exits 0 when none arrived.
#include <travenor/media_transcoder.h>

#include <cstdio>

namespace {
int g_calls = 0;
}

extern "C" void SysFreeString(BSTR) { ++g_calls; }
extern "C" BSTR SysAllocString(const OLECHAR*) {
  ++g_calls;
  return nullptr;
}
extern "C" BSTR SysAllocStringLen(const OLECHAR*, UINT) {
  ++g_calls;
  return nullptr;
}
extern "C" UINT SysStringLen(BSTR) {
  ++g_calls;
  return 0;
}

int main() {
  IMediaTranscoder* t = nullptr;
  if (!CreateMediaTranscoder(&t) || !t) {
    std::fprintf(stderr, "CreateMediaTranscoder failed\n");
    return 2;
  }
  char name[100] = "";
  t->GetAudioFormatName(0, name);  // the component makes, converts and frees a BSTR
  t->GetContainerName(1, name);
  t->Open("/nonexistent/input.mp4");
  t->Close();
  FreeMediaTranscoder(t);
  if (g_calls != 0) {
    std::fprintf(stderr, "the host's own helpers received %d of the component's internal calls\n", g_calls);
    return 1;
  }
  std::printf("no internal call reached the host's helpers (name \"%s\")\n", name);
  return 0;
}
