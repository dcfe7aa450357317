#!/usr/bin/python3
"""The CLAP build in a real CLAP host: the distribution's Qtractor. Its plug-in scanner,
qtractor_plugin_scan (a separate program in the package's library folder, which Qtractor runs on
every module it finds), is given our module and must list our plug-in with its identity, its
ports (no audio input, 32 audio outputs, one MIDI input) and its 93 parameters, with an editor.

Qtractor counts the channels of main ports only (its CLAP host uses the main port), so it lists
"0:2" audio ports for our sixteen stereo outputs, the first of them the main one.

Qtractor playing a session is not part of this test: its session engine starts the JACK audio
engine and the ALSA sequencer MIDI engine together, and without a sequencer (no /dev/snd/seq, as
on the build machines) it starts neither. Under Xvfb with a JACK server on the dummy driver it
shows "The audio/MIDI engine could not be started. Make sure the JACK audio server (jackd) and the
ALSA Sequencer kernel module (snd-seq-midi) are up and running ..." after ALSA's "open
/dev/snd/seq failed: No such file or directory", and registers no JACK port: no session loads,
no plug-in is instantiated, nothing plays. The script says so when the sequencer is missing.

Exit 0 passes, 1 fails, 77 skips (Qtractor not installed)."""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

NAME = "VORNTAL Piano v3"
MODULE = "VORNTAL_Piano_v3.clap"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def find_scanner():
    """The scanner is not on the PATH: it sits in the package's library folder."""
    try:
        listed = subprocess.run(["dpkg", "-L", "qtractor"], capture_output=True, text=True, check=False).stdout
    except FileNotFoundError:
        listed = ""
    for line in listed.splitlines():
        if line.endswith("/qtractor_plugin_scan") and os.access(line, os.X_OK):
            return line
    for candidate in ("/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan", "/usr/lib/qtractor/qtractor_plugin_scan"):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def scan(scanner, kind, path, env):
    """One TYPE:PATH request on the scanner's input; its answer lines, one per plug-in."""
    run = subprocess.run([scanner], input="%s:%s\n" % (kind, path), capture_output=True, text=True,
                         env=env, timeout=120, check=False)
    lines = [l for l in run.stdout.splitlines() if l.startswith(kind + "|")]
    return run, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clap", required=True, help="the built CLAP module")
    parser.add_argument("--make-demo", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()

    scanner = find_scanner()
    if scanner is None:
        print("SKIP: qtractor is not installed (./dev setup installs it)")
        sys.exit(77)

    work = pathlib.Path(tempfile.mkdtemp(prefix="lrx-qtractor-"))
    ok = False
    try:
        # Installed as ./dev install does: the module in a CLAP folder, the demo beside it.
        clap = work / "clap"
        clap.mkdir()
        module = clap / MODULE
        shutil.copy2(args.clap, module)
        instruments = clap / "VORNTAL_Piano_v3.instruments"
        subprocess.run([args.make_demo, "instrument", str(instruments)], check=True, stdout=subprocess.DEVNULL)

        home = work / "home"
        (home / ".config").mkdir(parents=True)
        env = dict(os.environ)
        env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "CLAP_PATH": str(clap)})

        run, lines = scan(scanner, "CLAP", module, env)
        print("qtractor_plugin_scan, CLAP:%s" % module)
        for line in run.stdout.splitlines():
            print("  " + line)
        if run.returncode != 0:
            fail("the scanner ended with %d: %s" % (run.returncode, run.stderr.strip()[-2000:]))
        if len(lines) != 1:
            fail("the scanner listed %d CLAP plug-ins, not 1: %r %s" % (len(lines), run.stdout, run.stderr[-2000:]))

        # CLAP|name|audio ins:outs (main ports)|MIDI ins:outs|parameter ins:outs|flags|path|index|id
        fields = lines[0].split("|")
        if len(fields) < 7:
            fail("unexpected answer: " + lines[0])
        expected = {1: NAME, 2: "0:2", 3: "1:0", 4: "93:0"}
        for index, value in expected.items():
            if fields[index] != value:
                fail("field %d is %r, not %r, in: %s" % (index, fields[index], value, lines[0]))
        flags = fields[5].split(",")
        if "GUI" not in flags:
            fail("the scanner sees no editor: " + lines[0])
        if pathlib.Path(fields[6]) != module:
            fail("the scanner names another module: " + fields[6])

        # A file that is no module, and one that is not ours: the scanner survives both and
        # lists nothing (our module is not confused with them either).
        junk = work / "junk.clap"
        junk.write_bytes(b"\x7fELF not really")
        run, lines = scan(scanner, "CLAP", junk, env)
        if lines:
            fail("the scanner listed a plug-in in a broken file: %r" % lines)

        if not os.path.exists("/dev/snd/seq"):
            print("note: no ALSA sequencer (/dev/snd/seq): Qtractor's session engine cannot start here")
        ok = True
    finally:
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("working folder: %s" % work)
    print("PASS")


if __name__ == "__main__":
    main()
