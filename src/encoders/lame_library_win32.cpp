// LAME, bound when first used from libmp3lame-0.dll beside the module that
// holds this code (Travenor.dll, or a test program), instead of imported at
// load time: a load-time import would be searched in the host's folder and
// on PATH, so a host loading the component from another folder could not
// load it at all (error 126), and a host's own LAME would be taken for ours.
//
// The entry points the MP3 path calls are defined here with LAME's own
// declarations and call through to the library. Without the library,
// lame_init answers null (the MP3 path then reports its failure) and the
// others answer an error.
#include <lame/lame.h>

#include <mutex>
#include <string>

#include "platform/module.h"

namespace {

constexpr const char* kLameLibrary = "libmp3lame-0.dll";

// The library stays loaded for the life of the process: encoders made from
// it may be running when the module that holds this code goes.
struct LameLibrary {
  platform::ModuleHandle module = nullptr;
};

platform::ModuleHandle Library() {
  static std::once_flag once;
  static LameLibrary library;
  std::call_once(once, [] {
    const std::string folder = platform::DirectoryOf(platform::ModulePathOf(reinterpret_cast<const void*>(&Library)));
    if (folder.empty()) return;
    library.module = platform::LoadModule(folder + "\\" + kLameLibrary);
  });
  return library.module;
}

template <typename Fn>
Fn* Entry(const char* name) {
  platform::ModuleHandle module = Library();
  return module ? reinterpret_cast<Fn*>(platform::GetModuleSymbol(module, name)) : nullptr;
}

}  // namespace

// Each entry point: looked up once, then called; `failed` when LAME or the
// entry is missing.
#define TSY_LAME_ENTRY(result, name, failed, params, args) \
  extern "C" result CDECL name params {                    \
    using Fn = result CDECL params;                        \
    static Fn* const entry = Entry<Fn>(#name);             \
    return entry ? entry args : failed;                    \
  }

TSY_LAME_ENTRY(lame_global_flags*, lame_init, nullptr, (void), ())
TSY_LAME_ENTRY(int, lame_close, -1, (lame_global_flags * gf), (gf))
TSY_LAME_ENTRY(int, lame_init_params, -1, (lame_global_flags * gf), (gf))
TSY_LAME_ENTRY(int, lame_set_in_samplerate, -1, (lame_global_flags * gf, int v), (gf, v))
TSY_LAME_ENTRY(int, lame_set_out_samplerate, -1, (lame_global_flags * gf, int v), (gf, v))
TSY_LAME_ENTRY(int, lame_set_bWriteVbrTag, -1, (lame_global_flags * gf, int v), (gf, v))
TSY_LAME_ENTRY(int, lame_get_bWriteVbrTag, 0, (const lame_global_flags* gf), (gf))
TSY_LAME_ENTRY(int, lame_set_preset, -1, (lame_global_flags * gf, int v), (gf, v))
TSY_LAME_ENTRY(int, lame_set_VBR, -1, (lame_global_flags * gf, vbr_mode v), (gf, v))
TSY_LAME_ENTRY(int, lame_set_num_channels, -1, (lame_global_flags * gf, int v), (gf, v))
TSY_LAME_ENTRY(int, lame_get_num_channels, 0, (const lame_global_flags* gf), (gf))
TSY_LAME_ENTRY(int, lame_set_mode, -1, (lame_global_flags * gf, MPEG_mode v), (gf, v))
TSY_LAME_ENTRY(int, lame_get_version, 0, (const lame_global_flags* gf), (gf))
TSY_LAME_ENTRY(int, lame_encode_buffer, -1,
               (lame_global_flags * gf, const short int left[], const short int right[], const int samples,
                unsigned char* mp3buf, const int size),
               (gf, left, right, samples, mp3buf, size))
TSY_LAME_ENTRY(int, lame_encode_buffer_interleaved, -1,
               (lame_global_flags * gf, short int pcm[], int samples, unsigned char* mp3buf, int size),
               (gf, pcm, samples, mp3buf, size))
TSY_LAME_ENTRY(int, lame_encode_flush, -1, (lame_global_flags * gf, unsigned char* mp3buf, int size),
               (gf, mp3buf, size))
TSY_LAME_ENTRY(size_t, lame_get_lametag_frame, 0, (const lame_global_flags* gf, unsigned char* buffer, size_t size),
               (gf, buffer, size))
// The ID3 tags of the MP3 path.
TSY_LAME_ENTRY(void, id3tag_init, (void)0, (lame_t gf), (gf))
TSY_LAME_ENTRY(void, id3tag_v2_only, (void)0, (lame_t gf), (gf))
TSY_LAME_ENTRY(void, id3tag_set_year, (void)0, (lame_t gf, const char* year), (gf, year))
TSY_LAME_ENTRY(int, id3tag_set_track, -1, (lame_t gf, const char* track), (gf, track))
TSY_LAME_ENTRY(int, id3tag_set_genre, -1, (lame_t gf, const char* genre), (gf, genre))
TSY_LAME_ENTRY(int, id3tag_set_albumart, -1, (lame_t gf, const char* image, size_t size), (gf, image, size))
TSY_LAME_ENTRY(int, id3tag_set_textinfo_utf16, -1, (lame_t gf, char const* id, unsigned short const* text),
               (gf, id, text))
TSY_LAME_ENTRY(int, id3tag_set_comment_utf16, -1,
               (lame_t gf, char const* lang, unsigned short const* desc, unsigned short const* text),
               (gf, lang, desc, text))
TSY_LAME_ENTRY(size_t, lame_get_id3v2_tag, 0, (lame_t gf, unsigned char* buffer, size_t size), (gf, buffer, size))
