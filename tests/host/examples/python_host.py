#!/usr/bin/env python3
"""A host of the plain face in Python, through the travenor module: probes
INPUT, lists its streams and converts it to OUTPUT with MP3 sound, showing
the progress."""
import sys

import travenor


def main(argv):
    if len(argv) != 3:
        print("usage: python_host.py INPUT OUTPUT", file=sys.stderr)
        return 2
    try:
        info = travenor.probe(argv[1])
        print(f"duration {info.duration:.2f} s")
        for v in info.video:
            print(f"video {v.index}: {v.width}x{v.height}, {v.frame_rate:.2f} fps")
        for a in info.audio:
            print(f"audio {a.index}: {a.sample_rate} Hz, {a.channels} channels")
        travenor.convert(argv[1], argv[2], audio_format="MP3",
                         progress=lambda fraction: print(f"{fraction:4.0%}", end="\r", flush=True))
    except travenor.TravenorError as error:
        print(f"failed: {error} [{error.name}]", file=sys.stderr)
        return 1
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
