"""Probe and convert media files with the Travenor component, from Python.

The module talks to the component's plain face (CreateMediaTranscoder and
its IMediaTranscoder) through ctypes; it needs nothing but libtravenor.so.1
(the libtravenor1 package, or $TRAVENOR_LIBRARY naming the file).

    import travenor
    info = travenor.probe("in.mp4")          # MediaInfo
    travenor.convert("in.mp4", "out.avi", audio_format="MP3",
                     progress=lambda fraction: print(f"{fraction:.0%}"))

    with travenor.Conversion("in.mp4", "out.mkv") as job:
        for fraction in job:                 # the caller's thread
            if too_slow(fraction):
                job.cancel()                 # any thread

The component reports a job's events on a thread of its own; the module
queues them and hands them over on the thread that iterates the job (or
calls convert), so callbacks never run on the component's thread.
"""

import ctypes
import dataclasses
import queue
import threading
import time
from typing import Callable, Iterator, List, Optional

from . import _native

__all__ = [
    "AudioStream",
    "Cancelled",
    "Conversion",
    "ConversionError",
    "MediaInfo",
    "OpenError",
    "TravenorError",
    "VideoStream",
    "convert",
    "error_name",
    "error_text",
    "version",
    "probe",
    "AUDIO_FORMATS",
    "VIDEO_FORMATS",
    "CONTAINERS",
    "VIDEO_CODECS",
]

# TTSYConverterErrorCode
ERRORS = {
    0: "SUCCESS",
    1: "UNKNOWN",
    2: "INTERNAL",
    3: "INVALID_PRESET",
    4: "INVALID_INPUT_FILE_NAME",
    5: "INVALID_OUTPUT_FILE_NAME",
    6: "UNDEFINED_INPUT_FILE",
    7: "UNDEFINED_OUTPUT_FILE",
    8: "OPEN_FAILED",
    9: "DECODE_FAILED",
    10: "UNSUPPORTED_CODEC",
    11: "UNSUPPORTED_EXT_VIDEO_OPTIONS",
    12: "UNSUPPORTED_EXT_AUDIO_OPTIONS",
    13: "INVALID_EXT_VIDEO_OPTIONS",
    14: "INVALID_EXT_AUDIO_OPTIONS",
    15: "DAMAGED_INPUT_FILE",
    16: "CODEC_MISSING",
    17: "ENCODE_FAILED",
}

# TTSYAudioFormatType
AUDIO_FORMATS = {
    "SAME_AS_INPUT": -3, "RAW": -2, "UNKNOWN": -1, "AAC": 0, "MP3": 1, "MP2": 2, "AMR_NB": 3, "AAC_2": 4,
    "OGG": 8, "WAV": 9, "WMAV2": 10, "MP4": 11, "FLAC": 12, "ALAC": 13, "AC3": 14, "PCM_S16LE": 20,
    "PCM_S32LE": 21, "PCM_U8": 22, "VORBIS": 23, "M4A": 24,
}  # fmt: skip
# TTSYVideoFormatType
VIDEO_FORMATS = {
    "SAME_AS_INPUT": -3, "RAW": -2, "UNKNOWN": -1, "MP4_MPEG4": 0, "AVI_XVID": 1, "VOB_MPEG2": 2,
    "3GP_H263": 3, "PSP": 4, "SWF": 5, "FLV": 6, "MJPEG": 7, "AVI_H264": 8, "DVD_JAMAICA": 12, "DVD": 13,
    "MPEG1": 14, "MP4_H264_MAIN": 21, "MP4_H264_BASELINE": 22, "MP4_H264_HIGH": 31, "PSP_H264_HARD": 41,
    "PSP_H264_LITE": 42, "AVI_FOR_WII": 50, "NINTENDO_DS": 51, "MOV": 52, "WEBM": 53, "WMV": 54, "MKV": 55,
    "M2TS": 56, "OGV": 57,
}  # fmt: skip
# EMediaContainerType
CONTAINERS = {
    "SAME_AS_INPUT": -1, "UNKNOWN": 0, "MP4": 1, "AVI": 2, "3GP": 3, "PSP": 4, "SWF": 5, "FLV": 6, "JPG": 7,
    "DVD": 8, "MKV": 9, "MP3": 10, "OGG": 11, "WAV": 12, "ASF": 13, "FLAC": 14, "VOB": 15, "MOV": 16,
    "M2TS": 17, "WMV": 18, "M4A": 19, "ALAC": 20, "M4R": 21, "AAC": 22, "WMA": 23, "AMR": 24, "MPG": 25,
    "WEBM": 26,
}  # fmt: skip
# EVideoCodecType
VIDEO_CODECS = {
    "SAME_AS_INPUT": -1, "UNKNOWN": 0, "MJPEG": 1, "MPEG2": 2, "MPEG4": 3, "XVID": 4, "H263": 5,
    "H264_BASELINE": 6, "H264_MAIN": 7, "H264_HIGH": 8, "WMV2": 9, "WMV3": 10, "THEORA": 11, "VP8": 12,
}  # fmt: skip


def error_name(code: int) -> str:
    """The name of a converter error code, as TSY_CONVERTER_ERROR_<NAME>:
    the component's own (TravenorErrorName) where it has the call, else the
    module's table."""
    lib = _native.library()
    if hasattr(lib, "TravenorErrorName"):
        name = lib.TravenorErrorName(code)
        if name:
            return name.decode()
    return "TSY_CONVERTER_ERROR_" + ERRORS[code] if code in ERRORS else f"error {code}"


def error_text(code: int) -> Optional[str]:
    """The component's sentence for a converter error code (None from a
    component without TravenorErrorText)."""
    lib = _native.library()
    return lib.TravenorErrorText(code).decode() if hasattr(lib, "TravenorErrorText") else None


def version() -> Optional[str]:
    """The loaded component's version, "MAJOR.MINOR.PATCH" (None from a
    component without TravenorGetVersion)."""
    lib = _native.library()
    return lib.TravenorGetVersion(None, None, None).decode() if hasattr(lib, "TravenorGetVersion") else None


class TravenorError(Exception):
    """A failure of the component. code is the converter error code (a
    TTSYConverterErrorCode, 0 when the component gave none) and name its
    name."""

    def __init__(self, message: str, code: int = 0):
        self.code = code
        self.name = error_name(code)
        self.text = error_text(code) if code else None
        detail = f"{self.name}: {self.text}" if self.text else self.name
        super().__init__(f"{message} ({detail})" if code else message)


class OpenError(TravenorError):
    """The input could not be opened. The code is the component's reason
    (TravenorTranscoderLastFailure); a component without that call leaves
    its last error code at 0 after a failed Open, and the exception then
    carries TSY_CONVERTER_ERROR_OPEN_FAILED."""

    def __init__(self, message: str, code: int = 0):
        super().__init__(message, code or 8)


class ConversionError(TravenorError):
    """A conversion was refused or failed."""


class Cancelled(TravenorError):
    """The conversion was cancelled; its output is not complete."""


@dataclasses.dataclass(frozen=True)
class VideoStream:
    id: int
    index: int
    width: int
    height: int
    bit_rate: int
    frame_rate: float
    pixel_format: int
    native_format: int
    format: int
    container: int
    codec: int


@dataclasses.dataclass(frozen=True)
class AudioStream:
    id: int
    index: int
    bit_rate: int
    sample_rate: int
    channels: int
    sample_format: int
    native_format: int
    format: int


@dataclasses.dataclass(frozen=True)
class MediaInfo:
    path: str
    duration: float  # seconds
    video: List[VideoStream]
    audio: List[AudioStream]


def _video(o) -> VideoStream:
    return VideoStream(o.nId, o.nIndex, o.nWidth, o.nHeight, o.nBitRate, o.dFrameRate, o.nPixelFormat,
                       o.nNativeFormatType, o.nFormatType, o.nContainerType, o.nVideoCodecType)  # fmt: skip


def _audio(o) -> AudioStream:
    return AudioStream(o.nId, o.nIndex, o.nBitRate, o.nSampleRate, o.nChannels, o.nSampleFormat,
                       o.nNativeFormatType, o.nFormatType)  # fmt: skip


def _path(path) -> bytes:
    text = str(path.__fspath__() if hasattr(path, "__fspath__") else path)
    if len(text.encode("utf-16-le")) // 2 > _native.PATH_UNITS:
        raise ValueError(f"path longer than {_native.PATH_UNITS} UTF-16 units: {text[:40]}...")
    if "\0" in text:
        raise ValueError("path holds a NUL character")
    return text.encode("utf-8")


def _enum(table: dict, what: str, value) -> int:
    if isinstance(value, int):
        return value
    key = str(value).upper()
    for prefix in ("TSY_AUDIO_FORMAT_", "TSY_VIDEO_FORMAT_", "K_MEDIA_CONTAINER_", "K_MEDIA_CODEC_ID_"):
        if key.startswith(prefix):
            key = key[len(prefix):]
    if key not in table:
        raise ValueError(f"unknown {what} {value!r}; one of {', '.join(table)}")
    return table[key]


class _Transcoder:
    """One IMediaTranscoder, freed by close()."""

    def __init__(self):
        lib = _native.library()
        self._lib = lib
        self._ptr = _native.TranscoderP()
        if not lib.CreateMediaTranscoder(ctypes.byref(self._ptr)) or not self._ptr:
            raise TravenorError("CreateMediaTranscoder failed")
        self._vtbl = self._ptr.contents.lpVtbl.contents
        self._lock = threading.Lock()

    def call(self, name, *args):
        with self._lock:
            if not self._ptr:
                raise ValueError("the transcoder is closed")
            return getattr(self._vtbl, name)(self._ptr, *args)

    def failure(self) -> int:
        """Why the last Open or Save failed (0 when the component cannot say)."""
        if hasattr(self._lib, "TravenorTranscoderLastFailure"):
            with self._lock:
                return self._lib.TravenorTranscoderLastFailure(self._ptr) if self._ptr else 0
        return self.call("GetLastErrorCode")

    def open(self, path):
        if self.call("Open", _path(path)) != 0:
            raise OpenError(f"cannot open {path}", self.failure())

    def streams(self):
        video, audio = [], []
        for i in range(self.call("GetInputVideoStreamCount")):
            o = _native.VideoStreamOptions()
            if self.call("GetInputVideoStream", i, ctypes.byref(o)) == 0:
                video.append((o, _video(o)))
        for i in range(self.call("GetInputAudioStreamCount")):
            o = _native.AudioStreamOptions()
            if self.call("GetInputAudioStream", i, ctypes.byref(o)) == 0:
                audio.append(_audio(o))
        return video, audio

    def close(self):
        with self._lock:
            if self._ptr:
                self._lib.FreeMediaTranscoder(self._ptr)
                self._ptr = _native.TranscoderP()


def probe(path) -> MediaInfo:
    """Opens PATH and describes its streams. Raises OpenError."""
    t = _Transcoder()
    try:
        t.open(path)
        duration = ctypes.c_double(0.0)
        t.call("GetDuration", ctypes.byref(duration))
        video, audio = t.streams()
        return MediaInfo(str(path), duration.value, [v for _, v in video], audio)
    finally:
        t.close()


_AUDIO_SETTINGS = {"audio_format", "audio_bitrate", "sample_rate", "channels"}
_VIDEO_SETTINGS = {"video_format", "width", "height", "video_bitrate", "frame_rate", "container", "video_codec",
                   "video_stream"}  # fmt: skip


class Conversion:
    """A conversion of SRC into DST, started at once.

    Settings (all optional; without any, the component's defaults for the
    output's file name apply):
      audio_format (name in AUDIO_FORMATS or code), audio_bitrate (bit/s,
      128000), sample_rate (Hz, 44100), channels (2): the output's sound.
      video_format (name in VIDEO_FORMATS or code), width, height,
      video_bitrate, frame_rate, container (CONTAINERS), video_codec
      (VIDEO_CODECS), video_stream (the input video stream's index, 0): one
      output video stream; the fields not given are the input stream's.
      The component writes no sound once a video stream is given this way,
      whatever the audio settings: both together are refused (ValueError)
      rather than losing the sound silently.

    Iterating yields the progress (a fraction, 0.0 to 1.0) every
    poll_interval seconds on the iterating thread, and ends when the job
    has; it raises ConversionError when the job failed and Cancelled when
    cancel() was called. cancel() may be called from any thread.
    """

    def __init__(self, src, dst, *, poll_interval: float = 0.1, **settings):
        unknown = set(settings) - _AUDIO_SETTINGS - _VIDEO_SETTINGS
        if unknown:
            raise TypeError(f"unknown settings: {', '.join(sorted(unknown))}")
        self.src, self.dst = str(src), str(dst)
        self.poll_interval = poll_interval
        self._events: "queue.Queue[tuple]" = queue.Queue()
        self._cancel = threading.Event()
        self._done = False
        self.error_code = 0
        self.started = False
        self._t = _Transcoder()
        try:
            self._t.open(src)
            self._apply(settings)
            self._start()
        except BaseException:
            self._t.close()
            raise

    def _apply(self, s):
        if _VIDEO_SETTINGS & set(s) and _AUDIO_SETTINGS & set(s):
            raise ValueError("the component writes no sound with video settings; give either, not both")
        if _VIDEO_SETTINGS & set(s):
            video, _ = self._t.streams()
            index = int(s.get("video_stream", 0))
            if not 0 <= index < len(video):
                raise ValueError(f"{self.src} has no video stream {index}")
            o = _native.VideoStreamOptions.from_buffer_copy(video[index][0])
            for key, field, table in (
                ("video_format", "nFormatType", VIDEO_FORMATS),
                ("container", "nContainerType", CONTAINERS),
                ("video_codec", "nVideoCodecType", VIDEO_CODECS),
            ):
                if key in s:
                    setattr(o, field, _enum(table, key.replace("_", " "), s[key]))
            for key, field in (("width", "nWidth"), ("height", "nHeight"), ("video_bitrate", "nBitRate")):
                if key in s:
                    setattr(o, field, int(s[key]))
            if "frame_rate" in s:
                o.dFrameRate = float(s["frame_rate"])
            self._t.call("AddOutputVideoFormat", index, o)
        if _AUDIO_SETTINGS & set(s):
            if "audio_format" not in s:
                raise ValueError("audio_bitrate, sample_rate and channels need an audio_format")
            self._t.call("SetOutputAudioFormat", _enum(AUDIO_FORMATS, "audio format", s["audio_format"]),
                         int(s.get("audio_bitrate", 128000)), int(s.get("sample_rate", 44100)),
                         int(s.get("channels", 2)))  # fmt: skip

    def _start(self):
        put = self._events.put
        # The callbacks run on the component's monitor thread: they only
        # queue. They and the table stay referenced until the transcoder is
        # freed.
        self._callbacks = (
            _native.OnErrorType(lambda _this, code: put(("error", code))),
            _native.OnEventType(lambda _this: None),
            _native.OnEventType(lambda _this: put(("started",))),
            _native.OnEventType(lambda _this: put(("finished",))),
        )
        self._vtable = _native.EventsVtbl(*self._callbacks)
        self._sink = _native.Events(ctypes.pointer(self._vtable))
        if self._t.call("Save", _path(self.dst), ctypes.byref(self._sink)) != 0:
            raise ConversionError(f"cannot convert {self.src} into {self.dst}", self._t.failure())

    def cancel(self):
        """Asks the job to stop; iterating then raises Cancelled."""
        self._cancel.set()
        try:
            self._t.call("Stop")
        except ValueError:
            pass  # already closed

    @property
    def cancelled(self) -> bool:
        return self._cancel.is_set()

    def progress(self) -> float:
        """The fraction converted so far (never blocks)."""
        value = ctypes.c_double(0.0)
        self._t.call("GetProgress", ctypes.byref(value))
        return 1.0 if value.value < 0 else min(max(value.value, 0.0), 1.0)

    def __iter__(self) -> Iterator[float]:
        while not self._done:
            deadline = time.monotonic() + self.poll_interval
            finished = False
            while True:
                try:
                    event = self._events.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    break
                if event[0] == "started":
                    self.started = True
                elif event[0] == "error":
                    self.error_code = event[1]
                elif event[0] == "finished":
                    finished = True
                    break
            if finished:
                self._done = True
                self._t.call("Close")
                if self._cancel.is_set():
                    raise Cancelled(f"the conversion of {self.src} was cancelled")
                if self.error_code:
                    raise ConversionError(f"the conversion of {self.src} failed", self.error_code)
                yield 1.0
                return
            yield self.progress()

    def wait(self, progress: Optional[Callable[[float], object]] = None) -> str:
        """Follows the job to its end on this thread, calling PROGRESS with
        each fraction (a False answer cancels). Returns the output's path."""
        for fraction in self:
            if progress is not None and progress(fraction) is False:
                self.cancel()
        return self.dst

    def close(self):
        """Ends the job (stopping it when it runs) and frees the transcoder."""
        if not self._done:
            self._cancel.set()
        self._t.close()
        self._done = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def convert(src, dst, *, progress: Optional[Callable[[float], object]] = None,
            cancel: Optional[threading.Event] = None, poll_interval: float = 0.1, **settings) -> str:  # fmt: skip
    """Converts SRC into DST and returns DST once done. PROGRESS is called
    on this thread with the fraction converted (returning False cancels);
    setting the threading.Event CANCEL from any thread cancels too. Raises
    OpenError, ConversionError or Cancelled. Settings: see Conversion."""
    with Conversion(src, dst, poll_interval=poll_interval, **settings) as job:

        def report(fraction):
            if cancel is not None and cancel.is_set():
                return False
            return progress(fraction) if progress is not None else None

        return job.wait(report)
