"""The component's plain face, IMediaTranscoder, as ctypes declarations.

The layouts follow travenor/media_transcoder.h and travenor/types.h: a
transcoder is a pointer to a table of functions that take the transcoder
first; the host's events object is a pointer to a table of four callbacks.
"""

import ctypes
import os

LONG = ctypes.c_int32
NAME_BYTES = 100  # a name buffer's size
PATH_UNITS = 1023  # UTF-16 units a path may take


class VideoStreamOptions(ctypes.Structure):
    _fields_ = [
        ("nId", LONG),
        ("nIndex", LONG),
        ("nWidth", LONG),
        ("nHeight", LONG),
        ("nBitRate", LONG),
        ("dFrameRate", ctypes.c_double),
        ("nPixelFormat", LONG),
        ("nNativeFormatType", LONG),
        ("nFormatType", ctypes.c_int32),
        ("nContainerType", ctypes.c_int32),
        ("nVideoCodecType", ctypes.c_int32),
    ]


class AudioStreamOptions(ctypes.Structure):
    _fields_ = [
        ("nId", LONG),
        ("nIndex", LONG),
        ("nBitRate", LONG),
        ("nSampleRate", LONG),
        ("nChannels", LONG),
        ("nSampleFormat", LONG),
        ("nNativeFormatType", LONG),
        ("nFormatType", ctypes.c_int32),
    ]


assert ctypes.sizeof(VideoStreamOptions) == 56 and ctypes.sizeof(AudioStreamOptions) == 32


class Transcoder(ctypes.Structure):
    pass


class Events(ctypes.Structure):
    pass


TranscoderP = ctypes.POINTER(Transcoder)
EventsP = ctypes.POINTER(Events)
c_int, c_uint, c_char_p = ctypes.c_int, ctypes.c_uint, ctypes.c_char_p
P = ctypes.POINTER


def _method(result, *args):
    return ctypes.CFUNCTYPE(result, TranscoderP, *args)


# Slot order of IMediaTranscoder.
_SLOTS = [
    ("Open", _method(c_int, c_char_p)),
    ("Close", _method(ctypes.c_int32)),
    ("Stop", _method(c_int)),
    ("Save", _method(c_int, c_char_p, EventsP)),
    ("GetDuration", _method(c_int, P(ctypes.c_double))),
    ("GetProgress", _method(c_int, P(ctypes.c_double))),
    ("GetLastErrorCode", _method(c_int)),
    ("AddOutputVideoFormat", _method(c_int, c_int, VideoStreamOptions)),
    ("SetOutputAudioFormat", _method(c_int, c_int, c_int, c_int, c_int)),
    ("GetInputAudioStreamCount", _method(c_uint)),
    ("GetInputVideoStreamCount", _method(c_uint)),
    ("GetInputAudioStream", _method(c_int, c_uint, P(AudioStreamOptions))),
    ("GetInputVideoStream", _method(c_int, c_uint, P(VideoStreamOptions))),
    ("GetAudioFormatName", _method(c_int, c_int, c_char_p)),
    ("GetNumberOfSupportedVideoFormats", _method(c_uint)),
    ("GetSupportedVideoFormatByIndex", _method(c_int, c_uint, P(c_int))),
    ("GetNumberOfSupportedAudioFormats", _method(c_uint)),
    ("GetSupportedAudioFormatByIndex", _method(c_int, c_uint, P(c_int))),
    ("GetContainerName", _method(c_int, c_int, c_char_p)),
    ("GetNumberSupportedContainers", _method(c_int, P(c_uint))),
    ("GetSupportedContainerByIndex", _method(c_int, c_uint, P(c_int))),
    ("GetVideoCodecName", _method(c_int, c_int, c_char_p)),
    ("GetNumberSupportedVideoCodecs", _method(c_int, P(c_uint))),
    ("GetSupportedVideoCodecByIndex", _method(c_int, c_uint, P(c_int))),
]


class TranscoderVtbl(ctypes.Structure):
    _fields_ = _SLOTS


Transcoder._fields_ = [("lpVtbl", P(TranscoderVtbl))]

OnErrorType = ctypes.CFUNCTYPE(None, EventsP, c_int)
OnEventType = ctypes.CFUNCTYPE(None, EventsP)


class EventsVtbl(ctypes.Structure):
    _fields_ = [
        ("OnError", OnErrorType),
        ("OnReserved", OnEventType),
        ("OnStarted", OnEventType),
        ("OnFinished", OnEventType),
    ]


Events._fields_ = [("lpVtbl", P(EventsVtbl))]

_library = None


def library_path():
    """The component's file: $TRAVENOR_LIBRARY, else libtravenor.so.1 as the
    dynamic loader finds it (the library package's link in the system's
    library folder)."""
    return os.environ.get("TRAVENOR_LIBRARY") or "libtravenor.so.1"


def library():
    """The loaded component, with the entry points' types declared."""
    global _library
    if _library is None:
        lib = ctypes.CDLL(library_path())
        lib.CreateMediaTranscoder.restype = ctypes.c_bool
        lib.CreateMediaTranscoder.argtypes = [P(TranscoderP)]
        lib.FreeMediaTranscoder.restype = None
        lib.FreeMediaTranscoder.argtypes = [TranscoderP]
        # Calls of newer components; looked up with hasattr before use.
        optional = {
            "TravenorGetVersion": (c_char_p, [P(c_int), P(c_int), P(c_int)]),
            "TravenorErrorName": (c_char_p, [ctypes.c_int32]),
            "TravenorErrorText": (c_char_p, [ctypes.c_int32]),
            "TravenorTranscoderLastFailure": (ctypes.c_int32, [TranscoderP]),
        }
        for name, (restype, argtypes) in optional.items():
            if hasattr(lib, name):
                getattr(lib, name).restype = restype
                getattr(lib, name).argtypes = argtypes
        _library = lib
    return _library
