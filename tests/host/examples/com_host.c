/* The COM host in C: opens INPUT, reads its stream records and converts it
   to OUTPUT (MP4) with its video and its first two audio tracks, through the
   extended mode, calling the COM faces through their C tables. Every BSTR it
   gets is freed with SysFreeString. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <travenor/video_converter.h>

/* The caller owns the result and frees it with SysFreeString. When the allocation fails the loop
   is skipped and NULL is returned. */
static BSTR ToBstr(const char* text) { /* ASCII names only, to keep the example short */
  size_t n = strlen(text);
  BSTR s = SysAllocStringLen(NULL, (UINT)n);
  /* The cast through unsigned char keeps a byte above 127 from turning into a negative value and
     then a wrong 16-bit unit. */
  for (size_t i = 0; s && i < n; ++i) s[i] = (OLECHAR)(unsigned char)text[i];
  return s;
}
/* SysStringLen gives 0 for NULL, so a missing text prints just the label. */
static void PrintBstr(const char* label, BSTR text) {
  printf("%s ", label);
  for (UINT i = 0; i < SysStringLen(text); ++i) putchar((char)text[i]);
  putchar('\n');
}

/* Exit status: 2 for a wrong argument count, 1 for a failure, 0 for a finished conversion. */
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  IClassFactory* factory = NULL;
  if (FAILED(DllGetClassObject(&CLSID_VideoConverter, &IID_IClassFactory, (void**)&factory))) return 1;
  IVideoConverter5* converter = NULL;
  HRESULT hr = factory->lpVtbl->CreateInstance(factory, NULL, &IID_IVideoConverter5, (void**)&converter);
  /* The factory is released before hr is tested, so both outcomes give it back. */
  factory->lpVtbl->Release(factory);
  if (FAILED(hr)) return 1;
  IVideoConverter4* extended = NULL;
  IAVInformationExtractor* info = NULL;
  /* Each face holds its own reference to the object, hence the three Release calls at the end. */
  converter->lpVtbl->QueryInterface(converter, &IID_IVideoConverter4, (void**)&extended);
  converter->lpVtbl->QueryInterface(converter, &IID_IAVInformationExtractor, (void**)&info);

  BSTR input = ToBstr(argv[1]);
  hr = converter->lpVtbl->Open(converter, input);
  SysFreeString(input);
  BSTR container = NULL;
  converter->lpVtbl->get_OriginalFileFormat(converter, &container);
  PrintBstr("container", container);
  SysFreeString(container);

  ULONG videos = 0, audios = 0;
  info->lpVtbl->GetInputVideoStreamCount(info, &videos);
  info->lpVtbl->GetInputAudioStreamCount(info, &audios);
  TTSYVideoStreamOptions video;
  if (videos > 0 && info->lpVtbl->GetInputVideoStream(info, 0, &video) == S_OK) {
    printf("video %d: %dx%d\n", video.nIndex, video.nWidth, video.nHeight);
    /* The input record doubles as the output request: only the format type is replaced, so size,
       rate and bitrate carry over from the input. */
    video.nFormatType = TSY_VIDEO_FORMAT_MP4_MPEG4;
    extended->lpVtbl->AddOutputVideoFormat(extended, video.nIndex, video);
  }
  for (ULONG i = 0; i < audios && i < 2; ++i) {
    TTSYAudioStreamOptions audio;
    /* A track whose record cannot be read is left out and the others are still added. */
    if (info->lpVtbl->GetInputAudioStream(info, i, &audio) != S_OK) continue;
    printf("audio %d: %d Hz, %d channels\n", audio.nIndex, audio.nSampleRate, audio.nChannels);
    audio.nFormatType = TSY_AUDIO_FORMAT_AAC;
    extended->lpVtbl->AddOutputAudioFormat(extended, audio.nIndex, audio);
  }

  BSTR output = ToBstr(argv[2]);
  hr = converter->lpVtbl->Save(converter, output);
  SysFreeString(output);
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  double position = 0;
  /* Polls every 100 ms (100000000 ns) until the position turns negative, an error code appears or
     the call fails. */
  if (hr == S_OK)
    while (converter->lpVtbl->GetTimeProcessedEx(converter, &position, &code) == S_OK && position >= 0.0 && code == 0)
      nanosleep(&(struct timespec){0, 100000000}, NULL);
  converter->lpVtbl->Close(converter);
  printf("Save 0x%08x, error %d\n", (unsigned)hr, (int)code);
  info->lpVtbl->Release(info);
  extended->lpVtbl->Release(extended);
  converter->lpVtbl->Release(converter);
  /* hr is tested as well, because code stays at success when Save fails and the loop never runs. */
  return hr == S_OK && code == TSY_CONVERTER_ERROR_SUCCESS ? 0 : 1;
}
