#!/usr/bin/python3
"""The plug-in in the distribution's DAW, exported headless from the command line, many times.

For each format (LV2, VST3, version 2) the built plug-in and the demo instrument are installed
into a private home folder, the DAW's scanner indexes it, a session with one MIDI track holding
the plug-in and a region of notes is made (ardour_session.py), and the session is exported
RUNS times, each time from a fresh copy. A run passes when the exporter exits normally within
its time and the file holds finite sound where the notes are. Every other outcome is counted
by kind: abort (the C library's heap checks end the process), other crash, hang, silence.

Sessions without our plug-in (the DAW's own synth, or a MIDI track with no plug-in at all) can be
exported in the same rounds (--baselines), so that the DAW's own failure rate is measured under
the same conditions; they are reported but do not decide the result.

On processors with AVX-512F the DAW is kept to its AVX routines: its AVX-512 ones write past the
end of its own export buffers (see fpu_flags_without_avx512); --host-avx512 measures it with them.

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
DAW_SYNTH = "ACE Reasonable Synth"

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
    # No sound anywhere, not even the key-off sounds of the note-offs: no note reached the plug-in
    # (the processor's own trace of such an export shows blocks without a single note event, the
    # instrument loaded and nothing holding the audio). Sound that starts late instead is a load
    # that held the audio while the first notes passed.
    if max(abs(v) for v in left) < 1e-3:
        return "silent throughout"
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


def fpu_flags_without_avx512():
    """The DAW's processor-feature flags (ARDOUR_FPU_FLAGS) for this processor without AVX-512F,
    or None when the processor has no AVX-512F.

    This DAW version's AVX-512 buffer routines (copy, mix, gain; chosen on processors with
    AVX-512F) step through the unaligned head of a buffer 8 or 4 floats at a time without checking
    what is left: when destination and source share a 32-byte boundary but never a 64-byte one,
    they write up to 7 floats past the end. Its export channels mix 1024 floats from a delay ring
    into a 1024-float buffer this way, so, depending only on where the heap put those two blocks,
    an export writes 4 floats of audio over the next heap block's header on every cycle and the C
    library aborts it, with or without our plug-in. Its AVX, FMA and SSE routines stay within their
    buffers; the flags below keep it to those."""
    try:
        text = pathlib.Path("/proc/cpuinfo").read_text()
    except OSError:
        return None
    flags = set()
    for line in text.splitlines():
        if line.startswith("flags"):
            flags = set(line.split(":", 1)[1].split())
            break
    if "avx512f" not in flags:
        return None
    # flush to zero 0x1, denormals are zero 0x2, SSE 0x4, SSE2 0x8, AVX 0x10, FMA 0x40 (AVX-512F 0x80)
    value = 0
    for name, bits in (("sse", 0x1 | 0x4), ("sse2", 0x2 | 0x8), ("avx", 0x10), ("fma", 0x40)):
        if name in flags:
            value |= bits
    return value


def environment(home, fpu_flags=None):
    env = dict(os.environ)
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(home / ".cache"), "LV2_PATH": str(home / ".lv2") + ":/usr/lib/lv2",
                "LXVST_PATH": str(home / ".lxvst"), "VST3_PATH": str(home / ".vst3"),
                "LD_LIBRARY_PATH": LIB})
    if fpu_flags is not None and "ARDOUR_FPU_FLAGS" not in env:
        env["ARDOUR_FPU_FLAGS"] = str(fpu_flags)
    env.pop("DISPLAY", None)
    return env


class Case:
    """One kind of session, exported RUNS times: a format of our plug-in, another instrument, or
    a baseline of the DAW alone."""

    def __init__(self, label, ptype, plugin, install_fmt, expect_sound, counts_for_result):
        self.label, self.ptype, self.plugin = label, ptype, plugin
        self.install_fmt, self.expect_sound = install_fmt, expect_sound
        self.counts_for_result = counts_for_result
        self.counts = collections.Counter()
        self.deadlocks = 0
        self.messages = collections.Counter()
        self.session = self.env = None


def prepare(case, work, artefacts, make_demo, deactivate, fpu_flags):
    """Installs, scans and makes the session; None when ready, else what went wrong."""
    home = work / ("home-" + case.label)
    case.env = environment(home, fpu_flags)
    if case.install_fmt:
        target, scanner = install(case.install_fmt, artefacts, home, make_demo)
        if scanner:
            scan = subprocess.run([os.path.join(LIB, scanner), "-f", str(target)], env=case.env,
                                  capture_output=True, text=True, timeout=120)
            if scan.returncode != 0:
                return "the DAW's scanner failed:\n%s%s" % (scan.stdout, scan.stderr)
    else:
        home.mkdir(parents=True)

    case.session = work / ("session-" + case.label)
    command = [sys.executable, str(HERE / "ardour_session.py"), str(case.session), "--type", case.ptype]
    if case.plugin:
        command += ["--plugin", case.plugin]
    if deactivate:
        command.append("--deactivate")
    made = subprocess.run(command, env=case.env, capture_output=True, text=True, timeout=300)
    if made.returncode != 0:
        return "no session:\n%s%s" % (made.stdout, made.stderr)
    return None


def wilson(failures, runs, z=1.96):
    """95 % confidence interval of a failure rate."""
    if runs == 0:
        return 0.0, 1.0
    p = failures / runs
    centre = (p + z * z / (2 * runs)) / (1 + z * z / runs)
    half = z * ((p * (1 - p) / runs + z * z / (4 * runs * runs)) ** 0.5) / (1 + z * z / runs)
    return max(0.0, centre - half), min(1.0, centre + half)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artefacts", required=True, help="the plug-in build's artefact folder")
    parser.add_argument("--make-demo", help="MakeDemo; without it no instrument is installed")
    parser.add_argument("--formats", default="lv2,vst3,vst2",
                        help="formats of our plug-in to export; may be empty when only baselines run")
    parser.add_argument("--baselines", default="",
                        help="sessions without our plug-in, exported in the same rounds for comparison: "
                             "'synth' (the DAW's own instrument, LV2), 'none' (a MIDI track without a "
                             "plug-in); they do not decide the result")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--timeout", type=int, default=60, help="seconds one export may take")
    parser.add_argument("--deactivate", action="store_true", help="save the plug-in switched off")
    parser.add_argument("--plugin", default=PLUGIN_NAME, help="another instrument, for comparison")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--host-avx512", action="store_true",
                        help="let the DAW use its AVX-512 buffer routines, which write past the end of "
                             "its export buffers (see fpu_flags_without_avx512)")
    args = parser.parse_args()

    if shutil.which("ardour7-export") is None or shutil.which("ardour7-lua") is None:
        print("SKIP: the DAW's session tools are not installed")
        sys.exit(77)

    artefacts = pathlib.Path(args.artefacts).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="lrx-daw-"))
    ours = args.plugin == PLUGIN_NAME
    cases = []
    for fmt in filter(None, args.formats.split(",")):
        cases.append(Case(fmt, FORMATS[fmt][0], args.plugin, fmt if ours else None,
                          not args.deactivate and (args.make_demo is not None or not ours), True))
    for baseline in filter(None, args.baselines.split(",")):
        if baseline == "synth":
            cases.append(Case("synth", "LV2", DAW_SYNTH, None, not args.deactivate, False))
        elif baseline == "none":
            cases.append(Case("none", "LV2", None, None, False, False))
        else:
            parser.error("unknown baseline: %s" % baseline)

    fpu_flags = None if args.host_avx512 else fpu_flags_without_avx512()
    if fpu_flags is not None:
        print("The DAW's AVX-512 routines are kept out (ARDOUR_FPU_FLAGS=%d): they write past its export "
              "buffers; --host-avx512 lets it use them." % fpu_flags)

    all_passed = True
    ready = []
    for case in cases:
        problem = prepare(case, work, artefacts, args.make_demo, args.deactivate, fpu_flags)
        if problem:
            print("%s: %s" % (case.label, problem))
            all_passed = all_passed and not case.counts_for_result
        else:
            ready.append(case)

    # Round by round, one export of each session per round: every kind of session meets the same
    # load of the machine, so that their rates compare.
    started = time.monotonic()
    for run in range(1, args.runs + 1):
        for case in ready:
            # The exporter of this DAW version now and then deadlocks before it renders a sample
            # (its butler and the export start wait for each other; it does so with the DAW's own
            # synth and without any plug-in as well): such an attempt is ended and the run tried
            # again, at most twice. Every other failure counts at once.
            for attempt in range(3):
                kind, text, copy = export_once(work, case.session, case.label, run, attempt, case.env,
                                               args.timeout, case.expect_sound)
                if kind != "hang":
                    break
                case.deadlocks += 1
                if attempt < 2:
                    shutil.rmtree(copy.parent)
            case.counts[kind] += 1
            if kind != "ok":
                lines = [l.strip() for l in text.splitlines()
                         if any(w in l for w in ("free", "corrupt", "invalid", "munmap", "terminate", "Abort", "ERROR"))]
                if kind == "abort" and lines:
                    case.messages[lines[-1]] += 1
                print("%s run %d: %s %s" % (case.label, run, kind, "; ".join(lines[-2:])), flush=True)
            else:
                shutil.rmtree(copy.parent)

    seconds = time.monotonic() - started
    print("%d rounds in %.0f s" % (args.runs, seconds))
    print("%-8s %6s %7s %17s %10s  %s" % ("session", "passed", "aborts", "abort rate (95 %)", "deadlocks", "other"))
    for case in ready:
        aborts = case.counts["abort"]
        low, high = wilson(aborts, args.runs)
        other = ", ".join("%s %d" % kv for kv in sorted(case.counts.items()) if kv[0] not in ("ok", "abort"))
        print("%-8s %3d/%-3d %7d %6.0f %% (%2.0f-%2.0f) %10d  %s"
              % (case.label, case.counts["ok"], args.runs, aborts, 100.0 * aborts / max(1, args.runs),
                 100 * low, 100 * high, case.deadlocks, other or "-"))
        for message, n in case.messages.most_common():
            print("    %dx %s" % (n, message))
        if case.counts_for_result:
            all_passed = all_passed and case.counts["ok"] == args.runs

    if all_passed and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("working folder: %s" % work)
    print("PASS" if all_passed else "FAIL")
    sys.exit(0 if all_passed else 1)


if __name__ == "__main__":
    main()
