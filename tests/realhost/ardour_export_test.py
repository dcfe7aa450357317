#!/usr/bin/python3
"""The plug-in in the distribution's DAW, exported headless from the command line, many times.

For each format (LV2, VST3, version 2) the built plug-in and the demo instrument are installed
into a private home folder, the DAW's scanner indexes it, a session with one MIDI track holding
the plug-in and a region of notes is made (ardour_session.py), and the session is exported
RUNS times, each time from a fresh copy. A run passes when the exporter exits normally within
its time and the file holds finite sound where the notes are. Every other outcome is counted
by kind: abort (the C library's heap checks end the process), other crash, hang, silence.

Exit 0 when every run of every format passed, 1 otherwise, 77 when the DAW is not installed."""

import argparse
import collections
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
PLUGIN_NAME = "VORNTAL Piano v3"
STEM = "VORNTAL_Piano_v3"
LIB = "/usr/lib/ardour7"

FORMATS = {
    # name: (DAW plug-in type, what to install, where, scanner)
    "lv2": ("LV2", "LV2/%s.lv2" % STEM, ".lv2", None),
    "vst3": ("VST3", "VST3/%s.vst3" % STEM, ".vst3", "ardour-vst3-scanner"),
    "vst2": ("LXVST", "VST/%s.so" % STEM, ".lxvst", "ardour-vst-scanner"),
}


def read_wav(path):
    """Frames of a 16-bit or float WAV file, as a list of per-channel lists."""
    data = path.read_bytes()
    fmt = None
    offset = 12
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data" and fmt is not None:
            code, channels, _, _, _, bits = fmt
            if code == 3 or bits == 32:
                values = struct.unpack("<%df" % (len(body) // 4), body)
                scale = 1.0
            else:
                values = struct.unpack("<%dh" % (len(body) // 2), body)
                scale = 1.0 / 32768.0
            return [[v * scale for v in values[c::channels]] for c in range(channels)]
        offset += 8 + size + (size & 1)
    return None


def check_audio(path, expect_sound):
    """None when the export holds the notes (or, without an instrument, finite silence), else
    what is wrong with it."""
    if not path.is_file():
        return "no file"
    channels = read_wav(path)
    if not channels or len(channels[0]) < 4 * 48000:
        return "short or unreadable file"
    for samples in channels:
        if any(v != v or abs(v) == float("inf") for v in samples):
            return "non-finite samples"
    if not expect_sound:
        return None
    left = channels[0]
    rate = 48000
    # A note starts every half second from two seconds on (see ardour_session.py); each of those
    # half seconds has sound.
    for n in range(4):
        window = left[2 * rate + n * rate // 2 + 1200:2 * rate + (n + 1) * rate // 2 - 1200]
        if max(abs(v) for v in window) < 1e-3:
            return "silence where note %d should sound" % (n + 1)
    return None


def export_once(work, session, fmt, run, attempt, env, timeout, expect_sound):
    """One export of a fresh copy of the session: (outcome, exporter's output, copy)."""
    copy = work / ("run-%s-%d-%d" % (fmt, run, attempt)) / session.name
    shutil.copytree(session, copy)
    out = copy.parent / "out.wav"
    log = copy.parent / "export.log"
    with open(log, "w") as log_file:
        try:
            code = subprocess.run(["ardour7-export", "-o", str(out), str(copy), session.name],
                                  env=env, stdout=log_file, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            code = None
    text = log.read_text(errors="replace")
    if code is None:
        kind = "hang"
    elif code == 0:
        problem = check_audio(out, expect_sound)
        kind = "ok" if problem is None else "bad audio (%s)" % problem
    elif code in (134, -6):
        kind = "abort"
    else:
        kind = "exit %d" % code
    return kind, text, copy


def install(fmt, artefacts, home, make_demo):
    _, what, folder, scanner = FORMATS[fmt]
    target_dir = home / folder
    target_dir.mkdir(parents=True)
    source = artefacts / what
    target = target_dir / source.name
    if source.is_dir():
        shutil.copytree(source, target)
    else:
        shutil.copy2(source, target)
    if make_demo:
        # Beside the plug-in; for LV2 inside the bundle, where lilv does not take it for a bundle.
        folder = (target if fmt == "lv2" else target_dir) / (STEM + ".instruments")
        subprocess.run([make_demo, "instrument", str(folder)], check=True, stdout=subprocess.DEVNULL)
    return target, scanner


def environment(home, fmt):
    env = dict(os.environ)
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(home / ".cache"), "LV2_PATH": str(home / ".lv2") + ":/usr/lib/lv2",
                "LXVST_PATH": str(home / ".lxvst"), "VST3_PATH": str(home / ".vst3"),
                "LD_LIBRARY_PATH": LIB})
    env.pop("DISPLAY", None)
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artefacts", required=True, help="the plug-in build's artefact folder")
    parser.add_argument("--make-demo", help="MakeDemo; without it no instrument is installed")
    parser.add_argument("--formats", default="lv2,vst3,vst2")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--timeout", type=int, default=60, help="seconds one export may take")
    parser.add_argument("--deactivate", action="store_true", help="save the plug-in switched off")
    parser.add_argument("--plugin", default=PLUGIN_NAME, help="another instrument, for comparison")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    if shutil.which("ardour7-export") is None or shutil.which("ardour7-lua") is None:
        print("SKIP: the DAW's session tools are not installed")
        sys.exit(77)

    artefacts = pathlib.Path(args.artefacts).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="lrx-daw-"))
    tally = {}
    expect_sound = not args.deactivate and (args.make_demo is not None or args.plugin != PLUGIN_NAME)
    all_passed = True

    for fmt in args.formats.split(","):
        counts = collections.Counter()
        home = work / ("home-" + fmt)
        env = environment(home, fmt)
        if args.plugin == PLUGIN_NAME:
            target, scanner = install(fmt, artefacts, home, args.make_demo)
            if scanner:
                scan = subprocess.run([os.path.join(LIB, scanner), "-f", str(target)], env=env,
                                      capture_output=True, text=True, timeout=120)
                if scan.returncode != 0:
                    print("%s: the DAW's scanner failed:\n%s%s" % (fmt, scan.stdout, scan.stderr))
                    all_passed = False
                    continue
        else:
            home.mkdir(parents=True)

        session = work / ("session-" + fmt)
        command = [sys.executable, str(HERE / "ardour_session.py"), str(session), "--plugin", args.plugin,
                   "--type", FORMATS[fmt][0]]
        if args.deactivate:
            command.append("--deactivate")
        made = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            print("%s: no session:\n%s%s" % (fmt, made.stdout, made.stderr))
            all_passed = False
            continue

        started = time.monotonic()
        hangs = 0
        for run in range(1, args.runs + 1):
            # The exporter of this DAW version now and then deadlocks before it renders a sample
            # (its butler and the export start wait for each other; it does so with the DAW's own
            # synth as well): such an attempt is ended and the run tried again, at most twice.
            # Every other failure counts at once.
            for attempt in range(3):
                kind, text, copy = export_once(work, session, fmt, run, attempt, env, args.timeout, expect_sound)
                if kind != "hang":
                    break
                hangs += 1
            counts[kind] += 1
            if kind != "ok":
                lines = [l for l in text.splitlines()
                         if any(w in l for w in ("free", "corrupt", "invalid", "munmap", "terminate", "Abort", "ERROR"))]
                print("%s run %d: %s %s" % (fmt, run, kind, "; ".join(lines[-2:])))
            else:
                shutil.rmtree(copy.parent)
        seconds = time.monotonic() - started
        tally[fmt] = counts
        passed = counts["ok"] == args.runs
        all_passed = all_passed and passed
        print("%s: %d of %d exports passed (%s; %d deadlocked attempts tried again) in %.0f s"
              % (fmt, counts["ok"], args.runs, ", ".join("%s %d" % kv for kv in sorted(counts.items())), hangs, seconds))

    if all_passed and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("working folder: %s" % work)
    print("PASS" if all_passed else "FAIL")
    sys.exit(0 if all_passed else 1)


if __name__ == "__main__":
    main()
