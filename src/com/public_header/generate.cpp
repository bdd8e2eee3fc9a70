// Writes the public header travenor/media_transcoder.h: the plain face, the
// host's event interface, the records and the enumerations, made from the
// component's own declarations, with layout checks for the records.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "com/automation/records.h"
#include "com/face/media_transcoder.h"
#include "converter/interface_list.h"
#include "converter/types.h"

namespace {

std::string Spell(const char* type) {
  const std::string t = type;
  return t == "LONG" ? "int32_t" : t;
}

void Enumeration(std::ostream& out, const char* name, const tsy::EnumMembers& members) {
  out << "enum " << name << " : int32_t {\n";
  for (const tsy::EnumMember& m : members) out << "  " << m.name << " = " << m.value << ",\n";
  out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream out;
  out << R"(// The plain interface of the Travenor component: CreateMediaTranscoder hands
// out an IMediaTranscoder, FreeMediaTranscoder ends it. Texts are UTF-8; a
// path may take up to 1023 UTF-16 units, a name buffer must hold 100 bytes.
// A conversion started by Save reports to the host's IMediaTranscoderEvents
// on a monitor thread of the component: OnStarted, OnError on a failure,
// OnFinished at the end.
//
// Made by the build from the component's declarations; do not edit.
#ifndef TRAVENOR_MEDIA_TRANSCODER_H
#define TRAVENOR_MEDIA_TRANSCODER_H

#include <stddef.h>
#include <stdint.h>

#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef int32_t HRESULT;
#endif

)";
#define TSY_PRINT_ENUMERATION(name, members) Enumeration(out, #name, tsy::members());
  TSY_ENUMERATION_LIST(TSY_PRINT_ENUMERATION)
#undef TSY_PRINT_ENUMERATION

  out << "#pragma pack(push, 8)\n";
#define TSY_PRINT_FIELD(type, name) out << "  " << Spell(#type) << " " #name ";\n";
  out << "struct TTSYVideoStreamOptions {\n";
  TSY_RECORD_FIELDS_TTSYVideoStreamOptions(TSY_PRINT_FIELD) out << "};\n\n";
  out << "struct TTSYAudioStreamOptions {\n";
  TSY_RECORD_FIELDS_TTSYAudioStreamOptions(TSY_PRINT_FIELD) out << "};\n";
#undef TSY_PRINT_FIELD
  out << "#pragma pack(pop)\n\n";

#define TSY_PRINT_LAYOUT(record, field)                                                             \
  out << "static_assert(offsetof(" #record ", " #field ") == " << offsetof(record, field) << ", \"" \
      << #record " layout\");\n";
#define TSY_PRINT_VIDEO_LAYOUT(type, name) TSY_PRINT_LAYOUT(TTSYVideoStreamOptions, name)
#define TSY_PRINT_AUDIO_LAYOUT(type, name) TSY_PRINT_LAYOUT(TTSYAudioStreamOptions, name)
  out << "static_assert(sizeof(TTSYVideoStreamOptions) == " << sizeof(TTSYVideoStreamOptions)
      << ", \"TTSYVideoStreamOptions layout\");\n";
  TSY_RECORD_FIELDS_TTSYVideoStreamOptions(TSY_PRINT_VIDEO_LAYOUT);
  out << "static_assert(sizeof(TTSYAudioStreamOptions) == " << sizeof(TTSYAudioStreamOptions)
      << ", \"TTSYAudioStreamOptions layout\");\n";
  TSY_RECORD_FIELDS_TTSYAudioStreamOptions(TSY_PRINT_AUDIO_LAYOUT);
#undef TSY_PRINT_VIDEO_LAYOUT
#undef TSY_PRINT_AUDIO_LAYOUT
#undef TSY_PRINT_LAYOUT

  out << R"(
// Supplied by the host; called on the monitor thread. Slot 1 is reserved
// and never called.
struct IMediaTranscoderEvents {
)";
#define TSY_PRINT_EVENT_SLOT(name, params, body) out << "  virtual void " #name #params " " #body ";\n";
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_PRINT_EVENT_SLOT)
#undef TSY_PRINT_EVENT_SLOT
  out << R"(
 protected:
  ~IMediaTranscoderEvents() {}
};

// A converter. Not deleted by the host: FreeMediaTranscoder ends it, also
// while a conversion runs (the conversion is then stopped).
struct IMediaTranscoder {
)";
#define TSY_PRINT_FACE_SLOT(result, name, params) out << "  virtual " #result " " #name #params " = 0;\n";
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_PRINT_FACE_SLOT)
#undef TSY_PRINT_FACE_SLOT
  out << R"(
 protected:
  ~IMediaTranscoder() {}
};

// Entry points of libtravenor.so.
extern "C" bool CreateMediaTranscoder(IMediaTranscoder** transcoder);
extern "C" void FreeMediaTranscoder(IMediaTranscoder* transcoder);
typedef bool (*PFN_CreateMediaTranscoder)(IMediaTranscoder** transcoder);
typedef void (*PFN_FreeMediaTranscoder)(IMediaTranscoder* transcoder);

#endif  // TRAVENOR_MEDIA_TRANSCODER_H
)";

  if (argc < 2) {
    std::cout << out.str();
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  return file.good() ? 0 : 1;
}
