// Probing, catalogues and the frame snapshot.
// Answered with E_NOTIMPL until that subsystem is built.
#include "converter/video_converter.h"

HRESULT CVideoConverter::Open(BSTR) { return E_NOTIMPL; }
HRESULT CVideoConverter::SaveFrame(BSTR, double) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetInputAudioStreamCount(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetInputVideoStreamCount(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetInputAudioStream(ULONG, TTSYAudioStreamOptions*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetInputVideoStream(ULONG, TTSYVideoStreamOptions*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetAudioFormatName(TTSYAudioFormatType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetVideoFormatName(TTSYVideoFormatType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetNumberOfSupportedVideoFormats(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetSupportedVideoFormatByIndex(ULONG, TTSYVideoFormatType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetNumberOfSupportedAudioFormats(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetSupportedAudioFormatByIndex(ULONG, TTSYAudioFormatType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::ExposeVideoFormat(TTSYVideoFormatType, TTSYMediaContainerType*, TTSYMediaCodecType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::MakeVideoFormat(EMediaContainerType, EVideoCodecType, TTSYVideoFormatType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetCodecByFormat(TTSYVideoFormatType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetCodecName(TTSYMediaCodecType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetContainerName(EMediaContainerType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetNumberSupportedContainers(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetSupportedContainerByIndex(ULONG, EMediaContainerType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetVideoCodecName(EVideoCodecType, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetNumberSupportedVideoCodecs(ULONG*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetSupportedVideoCodecByIndex(ULONG, EVideoCodecType*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetSupportedAspectRatio(ULONG*, ULONG*) { return E_NOTIMPL; }
