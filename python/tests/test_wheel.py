"""The wheel: built with python3 -m build (no isolation, nothing downloaded),
installed into a fresh venv, it converts outside the source tree."""
import os
import shutil
import subprocess
import sys
import venv

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_the_wheel_installs_into_a_venv_and_converts(clips, tmp_path):
    pytest.importorskip("build")
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(tmp_path / "dist"),
                    str(source)], check=True, capture_output=True)  # fmt: skip
    wheels = list((tmp_path / "dist").glob("travenor-*.whl"))
    assert len(wheels) == 1
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=True).create(env_dir)
    python = str(env_dir / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "-q", str(wheels[0])], check=True)
    out = tmp_path / "out.avi"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([python, "-c", "import sys, travenor; print(travenor.__file__); "
                          "travenor.convert(sys.argv[1], sys.argv[2], audio_format='MP3')", str(clips["av"]),
                          str(out)], cwd=tmp_path, env=env, capture_output=True, text=True)  # fmt: skip
    assert run.returncode == 0, run.stderr
    assert str(env_dir) in run.stdout
    assert out.stat().st_size > 0
