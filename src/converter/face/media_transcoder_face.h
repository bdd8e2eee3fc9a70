// The IMediaTranscoder face of a converter: a member object of
// CVideoConverter that drives the converter's own operations with narrow
// UTF-8 texts and plain integers, and runs the monitor thread of a
// conversion started through it.
//
// It is a member rather than a base: its slots have the names and, here,
// the very parameter types of the COM operations they drive (LONG is int),
// so one class could not implement both.
#pragma once

#include "converter/face/media_transcoder.h"

class CVideoConverter;

namespace com {

// How the last job started by Save through the face ended
// (TravenorTranscoderJobEnd).
inline constexpr std::int32_t kJobNone = 0;
inline constexpr std::int32_t kJobRunning = 1;
inline constexpr std::int32_t kJobCompleted = 2;
inline constexpr std::int32_t kJobFailed = 3;
inline constexpr std::int32_t kJobStopped = 4;

class CMediaTranscoderFace final : public IMediaTranscoder {
 public:
  explicit CMediaTranscoderFace(CVideoConverter& owner) : m_owner(owner) {}
  CMediaTranscoderFace(const CMediaTranscoderFace&) = delete;
  CMediaTranscoderFace& operator=(const CMediaTranscoderFace&) = delete;
  ~CMediaTranscoderFace() = default;

  CVideoConverter& Owner() const { return m_owner; }

#define TSY_DECLARE_FACE_OVERRIDE(result, name, params) result TSY_STDCALL name params override;
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_DECLARE_FACE_OVERRIDE)
#undef TSY_DECLARE_FACE_OVERRIDE

 private:
  CVideoConverter& m_owner;
};

// The face's text rules. A path becomes the BSTR handed to the converter:
// empty when it is not valid UTF-8 or needs more than 1024 UTF-16 units with
// its terminator. A name is written as UTF-8 into `out` (100 bytes), cut at
// a character boundary so that it ends with its terminator inside them.
BSTR FacePathToBstr(const char* path);
void FaceNameToUtf8(BSTR name, char* out);

}  // namespace com
