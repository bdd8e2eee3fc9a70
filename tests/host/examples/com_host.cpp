// A COM host in C++: opens INPUT, reads its stream records and converts it
// to OUTPUT (MP4) with its video and its first two audio tracks, through the
// extended mode. Every BSTR it gets is freed with SysFreeString.
#include <travenor/video_converter.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Takes a class factory from DllGetClassObject, creates one converter and asks it for two further
// interfaces, each reference being released on its own at the end. Open comes first, then the
// stream queries; the records they fill are altered and handed back as output streams before Save,
// polling and Close. The exit status is 0 when both Save and the last error code report success, 1
// on failure and 2 for a wrong argument count.
static BSTR ToBstr(const std::string& text) {  // ASCII names only, to keep the example short
  std::u16string wide(text.begin(), text.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}
// SysStringLen gives 0 for a null BSTR, so a name that was never filled in becomes an empty
// string.
static std::string FromBstr(BSTR text) { return std::string(text, text + SysStringLen(text)); }

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_VideoConverter, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 1;
  IVideoConverter5* converter = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IVideoConverter5, reinterpret_cast<void**>(&converter));
  // The factory has done its work once CreateInstance returns, so it is released before hr is
  // tested and neither path keeps it.
  factory->Release();
  if (FAILED(hr)) return 1;
  IVideoConverter4* extended = nullptr;
  IAVInformationExtractor* info = nullptr;
  converter->QueryInterface(IID_IVideoConverter4, reinterpret_cast<void**>(&extended));
  converter->QueryInterface(IID_IAVInformationExtractor, reinterpret_cast<void**>(&info));

  BSTR input = ToBstr(argv[1]);
  hr = converter->Open(input);
  SysFreeString(input);
  BSTR container = nullptr;
  converter->get_OriginalFileFormat(&container);
  std::printf("Open 0x%08x, container %s\n", static_cast<unsigned>(hr), FromBstr(container).c_str());
  SysFreeString(container);

  ULONG videos = 0, audios = 0;
  info->GetInputVideoStreamCount(&videos);
  info->GetInputAudioStreamCount(&audios);
  TTSYVideoStreamOptions video{};
  if (videos > 0 && info->GetInputVideoStream(0, &video) == S_OK) {
    std::printf("video %d: %dx%d\n", video.nIndex, video.nWidth, video.nHeight);
    video.nFormatType = TSY_VIDEO_FORMAT_MP4_MPEG4;
    extended->AddOutputVideoFormat(video.nIndex, video);
  }
  // Counts positions, not successes: a track whose query fails is skipped and no third one takes
  // its place.
  for (ULONG i = 0; i < audios && i < 2; ++i) {
    TTSYAudioStreamOptions audio{};
    if (info->GetInputAudioStream(i, &audio) != S_OK) continue;
    BSTR codec = nullptr;
    info->GetAudioFormatName(TSY_AUDIO_FORMAT_AAC, &codec);
    std::printf("audio %d: %d Hz, %d channels, as %s\n", audio.nIndex, audio.nSampleRate, audio.nChannels,
                FromBstr(codec).c_str());
    SysFreeString(codec);
    audio.nFormatType = TSY_AUDIO_FORMAT_AAC;
    // Keyed by the stream's own index, not by i: with video at 0 and sound at 1, the first pass
    // has i 0 but passes 1.
    extended->AddOutputAudioFormat(audio.nIndex, audio);
  }

  BSTR output = ToBstr(argv[2]);
  hr = converter->Save(output);
  SysFreeString(output);
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  if (hr == S_OK) {
    // Polling ends when the call stops giving S_OK, when the position turns negative or when an
    // error code arrives; code then keeps the last answer for the exit status.
    double position = 0;
    while (converter->GetTimeProcessedEx(&position, &code) == S_OK && position >= 0.0 && code == 0) usleep(100000);
  } else {
    converter->GetConverterLastError(&code);
  }
  converter->Close();
  std::printf("Save 0x%08x, error %d\n", static_cast<unsigned>(hr), static_cast<int>(code));
  info->Release();
  extended->Release();
  converter->Release();
  return hr == S_OK && code == TSY_CONVERTER_ERROR_SUCCESS ? 0 : 1;
}
