import os
import shutil
import subprocess

import pytest


def ffmpeg():
    return os.environ.get("TRAVENOR_FFMPEG") or shutil.which("ffmpeg")


def make_clip(path, seconds=1, size="160x120", audio=True, video=True):
    args = [ffmpeg(), "-v", "error", "-y"]
    if video:
        args += ["-f", "lavfi", "-i", f"testsrc=duration={seconds}:size={size}:rate=25"]
    if audio:
        args += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}"]
    if video:
        args += ["-c:v", "mpeg4"]
    if audio:
        args += ["-c:a", "aac"]
    subprocess.run(args + ["-shortest", str(path)], check=True)
    return path


def streams(path):
    out = subprocess.run(
        [shutil.which("ffprobe") or "ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
         "-of", "csv=p=0", str(path)],
        check=True, capture_output=True, text=True).stdout  # fmt: skip
    return sorted(line.strip() for line in out.splitlines() if line.strip())


@pytest.fixture(scope="session")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clips")
    return {
        "av": make_clip(folder / "av.mp4"),
        "audio": make_clip(folder / "audio.m4a", video=False),
        "long": make_clip(folder / "long.mp4", seconds=30, size="640x480"),
    }


@pytest.fixture(autouse=True)
def quiet_log(tmp_path, monkeypatch):
    monkeypatch.setenv("TSY_LOG_FILE", str(tmp_path / "travenor.log"))
