#!/usr/bin/python3
"""The standalone app on JACK: with a JACK server of our own running (dummy driver, no sound card)
the app, started under Xvfb with the demo instrument named on its command line, joins the server
by itself (it prefers JACK when a server runs), offers its JACK MIDI input, and plays notes sent
there at their keys' pitch on its JACK outputs.

Exit 0 passes, 1 fails, 77 skips (jackd, Xvfb or the JACK bindings missing)."""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import jalv_test  # noqa: E402  (its pitch measurement and process helpers)

RATE = jalv_test.RATE
PERIOD = jalv_test.PERIOD
SERVER = "lrx-standalone-%d" % os.getpid()
MIDI_PORT = "VORNTAL_Piano_v3_midi:midi_in"
NOTES = [60, 67, 72]
NOTE_FRAMES = RATE           # each note held one second, then one second of rest


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Session:
    """A sender of notes into the app's MIDI input and a recorder of its first two outputs."""

    def __init__(self, jack, outputs):
        self.sender = jack.Client("lrxsend", servername=SERVER, no_start_server=True)
        self.recorder = jack.Client("lrxrec", servername=SERVER, no_start_server=True)
        self.midi_out = self.sender.midi_outports.register("out")
        self.inputs = [self.recorder.inports.register("in_%d" % (i + 1)) for i in range(2)]
        self.lock = threading.Lock()
        self.events = []
        self.recording = []
        self.recording_frames = 0
        self.sender.set_process_callback(self.send)
        self.recorder.set_process_callback(self.record)
        self.sender.activate()
        self.recorder.activate()
        self.sender.connect(self.midi_out, MIDI_PORT)
        for port, source in zip(self.inputs, outputs):
            self.recorder.connect(source, port)

    def play(self, key):
        """Sends one note (held NOTE_FRAMES) and returns the recording around it."""
        with self.lock:
            self.recording = []
            self.recording_frames = 0
            now = self.sender.frame_time
            self.events = [(now + 4 * PERIOD, bytes([0x90, key, 100])),
                           (now + 4 * PERIOD + NOTE_FRAMES, bytes([0x80, key, 0]))]
        time.sleep(2.0 * NOTE_FRAMES / RATE + 0.5)
        with self.lock:
            return np.concatenate(self.recording, axis=1) if self.recording else np.zeros((2, 0))

    def send(self, frames):
        self.midi_out.clear_buffer()
        now = self.sender.last_frame_time
        with self.lock:
            while self.events and self.events[0][0] < now + frames:
                frame, data = self.events.pop(0)
                self.midi_out.write_midi_event(max(0, frame - now), data)

    def record(self, frames):
        block = np.stack([np.frombuffer(p.get_buffer(), dtype=np.float32).copy() for p in self.inputs])
        with self.lock:
            if self.recording_frames < 3 * NOTE_FRAMES:
                self.recording.append(block)
                self.recording_frames += frames

    def close(self):
        for client in (self.sender, self.recorder):
            client.deactivate()
            client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="the built standalone app")
    parser.add_argument("--make-demo", required=True)
    parser.add_argument("--probe", required=True, help="the StandaloneProbe helper")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()

    for tool in ("jackd", "xvfb-run"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed (./dev setup installs it)" % tool)
            sys.exit(77)
    try:
        import jack
    except ImportError:
        print("SKIP: python3-jack-client is not installed (./dev setup installs it)")
        sys.exit(77)

    work = pathlib.Path(tempfile.mkdtemp(prefix="lrx-standalone-jack-"))
    subprocess.run([args.make_demo, "instrument", str(work / "demo")], check=True, stdout=subprocess.DEVNULL)
    demo = work / "demo" / "Demo.lrx"
    home = work / "home"
    (home / ".config").mkdir(parents=True)

    env = dict(os.environ)
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                "JACK_DEFAULT_SERVER": SERVER, "JACK_NO_AUDIO_RESERVATION": "1"})
    os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

    jackd = app = session = None
    jack_log = open(work / "jackd.log", "w")
    app_log = open(work / "app.log", "w")
    ok = False
    try:
        # Two playback ports, as a sound card has: the framework's JACK device lists a server by the
        # ports of its other clients, and would see none on a server without any.
        jackd = jalv_test.start_process(["jackd", "--no-realtime", "-n", SERVER, "-d", "dummy", "-r", str(RATE),
                                         "-p", str(PERIOD), "-C", "0", "-P", "2"], env, jack_log)
        watcher = None
        for _ in range(100):
            try:
                watcher = jack.Client("lrxwatch", servername=SERVER, no_start_server=True)
                break
            except jack.JackError:
                if jackd.poll() is not None:
                    fail("jackd ended: " + (work / "jackd.log").read_text())
                time.sleep(0.1)
        if watcher is None:
            fail("jackd did not start")

        # A bare X server lacks the window-manager atoms the framework's windows need: the probe
        # makes them and holds them while the app runs.
        script = '"%s" prepare 120 & sleep 1; exec "%s" "%s"' % (args.probe, args.app, demo)
        app = jalv_test.start_process(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "bash", "-c", script],
                                      env, app_log)

        outputs = []
        for _ in range(300):
            own = ("system:", "lrx")   # the server's own ports and ours
            outputs = [p for p in watcher.get_ports(is_audio=True, is_output=True)
                       if not p.name.startswith(own)]
            if len(outputs) >= 2 and watcher.get_ports(MIDI_PORT):
                break
            if app.poll() is not None:
                fail("the app ended: " + (work / "app.log").read_text())
            time.sleep(0.1)
        else:
            fail("the app did not join the JACK server with two outputs and its MIDI input; ports: %s; log: %s"
                 % ([p.name for p in watcher.get_ports()], (work / "app.log").read_text()[-2000:]))
        outputs = sorted(outputs, key=lambda p: jalv_test.port_number(p.name))[:2]
        print("the app joined JACK: outputs %s, MIDI input %s" % ([p.name for p in outputs], MIDI_PORT))
        watcher.close()

        session = Session(jack, outputs)

        # The instrument loads in the background: until it has, notes are silent.
        for _ in range(30):
            if np.max(np.abs(session.play(72))) > 1e-3:
                break
        else:
            fail("the app stayed silent: the demo instrument named on its command line did not load")

        for key in NOTES:
            recorded = session.play(key)
            left = recorded[0]
            if not np.all(np.isfinite(recorded)):
                fail("non-finite samples for note %d" % key)
            loud = np.nonzero(np.abs(left) > 1e-3)[0]
            if len(loud) == 0:
                fail("note %d made no sound" % key)
            onset = int(loud[0])
            segment = left[onset + 4800:onset + 4800 + 8192]
            pitch = jalv_test.measured_pitch(segment)
            cents = 1200.0 * np.log2(pitch / jalv_test.key_frequency(key))
            level = 20.0 * np.log10(np.sqrt(np.mean(segment ** 2)) + 1e-12)
            print("note %d: %.2f Hz (%+.1f cents), %.1f dB RMS" % (key, pitch, cents, level))
            if abs(cents) > 10.0:
                fail("note %d sounds at %.2f Hz, %+.1f cents from %.2f Hz"
                     % (key, pitch, cents, jalv_test.key_frequency(key)))
            if level < -40.0:
                fail("note %d is too quiet: %.1f dB" % (key, level))
        ok = True
    finally:
        if session is not None:
            session.close()
        jalv_test.stop_process(app)
        jalv_test.stop_process(jackd)
        jack_log.close()
        app_log.close()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("working folder: %s" % work)
    print("PASS")


if __name__ == "__main__":
    main()
