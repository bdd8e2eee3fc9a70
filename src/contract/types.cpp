/*
 * Builds the tables that let code list the enumerations' members by name and number at run time.
 * The list macros that declare the enumerations in the header are expanded again here into
 * constant arrays, so names and numbers cannot drift apart. Each accessor wraps its array in a
 * view that owns nothing and stays valid for the whole run.
 */
#include "contract/types.h"

namespace tsy {
namespace {

#define TSY_ENUM_ENTRY(name, value) {#name, value},
constexpr EnumMember kVideoFormats[] = {TSY_VIDEO_FORMAT_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kAudioFormats[] = {TSY_AUDIO_FORMAT_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kContainers[] = {EMEDIA_CONTAINER_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kVideoCodecs[] = {EVIDEO_CODEC_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kErrors[] = {TSY_CONVERTER_ERROR_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kExtParams[] = {EEXTENDED_PARAM_LIST(TSY_ENUM_ENTRY)};
constexpr EnumMember kTsyContainers[] = {TSY_MEDIA_CONTAINER_LIST(TSY_ENUM_ENTRY)};
#undef TSY_ENUM_ENTRY

#define TSY_CODEC_ENTRY_FIRST(value, name) {"TSY_MEDIA_CODEC_ID_" #name, TSY_MEDIA_CODEC_ID_##name},
#define TSY_CODEC_ENTRY(name) {"TSY_MEDIA_CODEC_ID_" #name, TSY_MEDIA_CODEC_ID_##name},
constexpr EnumMember kMediaCodecs[] = {TSY_MEDIA_CODEC_LIST(TSY_CODEC_ENTRY_FIRST, TSY_CODEC_ENTRY)};
#undef TSY_CODEC_ENTRY_FIRST
#undef TSY_CODEC_ENTRY

// N is deduced from the array, so a longer list needs no count to be updated.
template <std::size_t N>
EnumMembers Of(const EnumMember (&members)[N]) {
  return EnumMembers{members, N};
}

}  // namespace

// A linear search in declaration order; if two members shared a number, the first would be
// returned.
const EnumMember* EnumMembers::Find(std::int32_t value) const {
  for (const EnumMember& m : *this)
    if (m.value == value) return &m;
  return nullptr;
}

EnumMembers VideoFormatTypes() { return Of(kVideoFormats); }
EnumMembers AudioFormatTypes() { return Of(kAudioFormats); }
EnumMembers MediaContainerTypes() { return Of(kContainers); }
EnumMembers VideoCodecTypes() { return Of(kVideoCodecs); }
EnumMembers ConverterErrorCodes() { return Of(kErrors); }
EnumMembers ExtendedParams() { return Of(kExtParams); }
EnumMembers TsyMediaContainerTypes() { return Of(kTsyContainers); }
EnumMembers MediaCodecTypes() { return Of(kMediaCodecs); }

}  // namespace tsy
