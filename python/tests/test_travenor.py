import os
import subprocess
import sys
import threading
import time

import pytest

import travenor
from conftest import streams

HERE = os.path.dirname(os.path.abspath(__file__))


def children():
    """The live child processes of this process."""
    me, found = os.getpid(), []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me and fields[0] != "Z":
            found.append(int(pid))
    return found


@pytest.mark.parametrize(
    "clip, video, audio",
    [("av", [(160, 120, 25.0)], [(44100, 1)]), ("audio", [], [(44100, 1)])],
)
def test_probe_describes_the_streams(clips, clip, video, audio):
    info = travenor.probe(clips[clip])
    assert isinstance(info, travenor.MediaInfo)
    assert info.duration == pytest.approx(1.0, abs=0.1)
    assert [(v.width, v.height, v.frame_rate) for v in info.video] == video
    assert [(a.sample_rate, a.channels) for a in info.audio] == audio
    assert all(isinstance(v, travenor.VideoStream) for v in info.video)


def test_the_component_names_its_version_and_codes():
    assert travenor.version().count(".") == 2
    assert travenor.error_name(8) == "TSY_CONVERTER_ERROR_OPEN_FAILED"
    assert travenor.error_text(8)


def test_probe_errors(tmp_path):
    (tmp_path / "junk.mp4").write_bytes(b"not a media file" * 64)
    for path in (tmp_path / "missing.mp4", tmp_path / "junk.mp4"):
        with pytest.raises(travenor.OpenError) as failure:
            travenor.probe(path)
        assert failure.value.name.startswith("TSY_CONVERTER_ERROR_")
        assert failure.value.code != 0
        assert str(path) in str(failure.value)
    with pytest.raises(ValueError):
        travenor.probe("x" * 2000)


def test_convert_reports_progress_on_the_callers_thread(clips, tmp_path):
    seen = []
    caller = threading.get_ident()

    def progress(fraction):
        seen.append((threading.get_ident(), fraction))

    out = tmp_path / "out.avi"
    assert travenor.convert(clips["av"], out, audio_format="MP3", progress=progress) == str(out)
    assert seen and all(thread == caller for thread, _ in seen)
    fractions = [f for _, f in seen]
    assert all(0.0 <= f <= 1.0 for f in fractions) and fractions[-1] == 1.0
    assert fractions == sorted(fractions)
    assert "mp3,audio" in streams(out) and any(s.endswith(",video") for s in streams(out))
    assert not children()


def test_video_settings_reach_the_output(clips, tmp_path):
    out = tmp_path / "small.mp4"
    travenor.convert(clips["av"], out, video_format="MP4_MPEG4", width=80, height=60)
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", str(out)],
                           check=True, capture_output=True, text=True).stdout.strip()  # fmt: skip
    assert probe == "80,60"
    assert streams(out) == ["mpeg4,video"]  # the plain face drops the sound then


def test_cancel_from_another_thread(clips, tmp_path):
    threads = threading.active_count()
    with travenor.Conversion(clips["long"], tmp_path / "long.mp4", video_format="MP4_H264_MAIN") as job:
        timer = threading.Timer(0.3, job.cancel)
        timer.start()
        with pytest.raises(travenor.Cancelled) as failure:
            for _ in job:
                pass
        timer.join()
    assert failure.value.name.startswith("TSY_CONVERTER_ERROR_")
    assert job.cancelled
    deadline = time.monotonic() + 5
    while (children() or threading.active_count() > threads) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not children() and threading.active_count() == threads


@pytest.mark.parametrize("how", ["callback", "event"])
def test_convert_cancels(clips, tmp_path, how):
    cancel = threading.Event()
    calls = []

    def progress(fraction):
        calls.append(fraction)
        if how == "callback":
            return False
        cancel.set()

    with pytest.raises(travenor.Cancelled):
        travenor.convert(clips["long"], tmp_path / "long.mp4", video_format="MP4_H264_MAIN",
                         progress=progress, cancel=cancel)  # fmt: skip
    assert len(calls) < 50  # stopped early, not at the end of a 30 s clip


def test_bad_settings_are_refused_before_anything_starts(clips, tmp_path):
    out = tmp_path / "never.avi"
    cases = [
        ({"colour": "red"}, TypeError),
        ({"audio_format": "NOPE"}, ValueError),
        ({"sample_rate": 22050}, ValueError),
        ({"video_stream": 3, "width": 10}, ValueError),
        ({"width": 80, "audio_format": "MP3"}, ValueError),  # the sound would be lost
    ]
    for settings, error in cases:
        with pytest.raises(error):
            travenor.convert(clips["av"], out, **settings)
        assert not out.exists(), settings
    with pytest.raises(travenor.OpenError):
        travenor.convert(tmp_path / "missing.mp4", out)


def test_a_failed_save_raises_with_the_code(clips, tmp_path):
    with pytest.raises(travenor.ConversionError) as failure:
        travenor.convert(clips["av"], tmp_path / "no-such-folder" / "out.avi")
    assert failure.value.name.startswith("TSY_CONVERTER_ERROR_")


def test_the_example_host_converts(clips, tmp_path):
    example = os.environ.get("TRAVENOR_PYTHON_EXAMPLE")
    if not example:
        pytest.skip("TRAVENOR_PYTHON_EXAMPLE names no example host")
    out = tmp_path / "example.avi"
    run = subprocess.run([sys.executable, example, str(clips["av"]), str(out)], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.path.dirname(HERE)})  # fmt: skip
    assert run.returncode == 0, run.stderr
    assert "done" in run.stdout and out.exists()
