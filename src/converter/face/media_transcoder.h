// The plain face of the converter, IMediaTranscoder, and the host's event
// interface, as the component declares them. The installed public header
// travenor/media_transcoder.h is made from the same slot list, so both
// agree slot by slot.
#pragma once

#include "contract/types.h"
#include "platform/types.h"

// The 24 slots in vtable order: X(result, name, (parameters)).
// clang-format off
#define TSY_MEDIA_TRANSCODER_SLOTS(X) \
  X(int, Open, (const char* path)) \
  X(HRESULT, Close, ()) \
  X(int, Stop, ()) \
  X(int, Save, (const char* path, IMediaTranscoderEvents* events)) \
  X(int, GetDuration, (double* duration)) \
  X(int, GetProgress, (double* progress)) \
  X(int, GetLastErrorCode, ()) \
  X(int, AddOutputVideoFormat, (int inputStreamIndex, TTSYVideoStreamOptions options)) \
  X(int, SetOutputAudioFormat, (int format, int bitrate, int sampleRate, int channels)) \
  X(unsigned, GetInputAudioStreamCount, ()) \
  X(unsigned, GetInputVideoStreamCount, ()) \
  X(int, GetInputAudioStream, (unsigned index, TTSYAudioStreamOptions* options)) \
  X(int, GetInputVideoStream, (unsigned index, TTSYVideoStreamOptions* options)) \
  X(int, GetAudioFormatName, (int formatType, char* name)) \
  X(unsigned, GetNumberOfSupportedVideoFormats, ()) \
  X(int, GetSupportedVideoFormatByIndex, (unsigned index, int* formatType)) \
  X(unsigned, GetNumberOfSupportedAudioFormats, ()) \
  X(int, GetSupportedAudioFormatByIndex, (unsigned index, int* formatType)) \
  X(int, GetContainerName, (int containerType, char* name)) \
  X(int, GetNumberSupportedContainers, (unsigned* count)) \
  X(int, GetSupportedContainerByIndex, (unsigned index, int* containerType)) \
  X(int, GetVideoCodecName, (int codecType, char* name)) \
  X(int, GetNumberSupportedVideoCodecs, (unsigned* count)) \
  X(int, GetSupportedVideoCodecByIndex, (unsigned index, int* codecType))

// The four slots of the host's event interface.
#define TSY_MEDIA_TRANSCODER_EVENT_SLOTS(X) \
  X(OnError, (int code), = 0) \
  X(OnReserved, (), {}) \
  X(OnStarted, (), = 0) \
  X(OnFinished, (), = 0)
// clang-format on

// Bytes a name buffer of the face must hold, terminator included.
inline constexpr unsigned kMediaTranscoderNameBytes = 100;
// Wide units a path of the face may take, terminator included.
inline constexpr unsigned kMediaTranscoderPathUnits = 1024;

// Called on the monitor thread. Slot 1 is never called.
struct IMediaTranscoderEvents {
#define TSY_DECLARE_EVENT_SLOT(name, params, body) virtual void TSY_STDCALL name params body;
  TSY_MEDIA_TRANSCODER_EVENT_SLOTS(TSY_DECLARE_EVENT_SLOT)
#undef TSY_DECLARE_EVENT_SLOT

 protected:
  ~IMediaTranscoderEvents() = default;
};

// No base and no virtual destructor: hosts end it with FreeMediaTranscoder.
struct IMediaTranscoder {
#define TSY_DECLARE_FACE_SLOT(result, name, params) virtual result TSY_STDCALL name params = 0;
  TSY_MEDIA_TRANSCODER_SLOTS(TSY_DECLARE_FACE_SLOT)
#undef TSY_DECLARE_FACE_SLOT

 protected:
  ~IMediaTranscoder() = default;
};
