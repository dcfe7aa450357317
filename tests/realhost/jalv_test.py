#!/usr/bin/python3
"""The LV2 build in a real host: the distribution's jalv on a JACK server of our own (dummy
driver, no sound card), played through a JACK MIDI port and recorded from all its outputs.

Checks that every note starts within one JACK period of the frame it was sent for, at the
key's pitch, that the recording equals `lrx render` of the same notes once aligned, and that
every output port carries finite samples only (the pairs the instrument does not use: silence).
Then jalv starts again with a saved state that selects a preset of the demo font, which lies in
the instruments folder beside the demo instrument, and that preset plays at its pitch.

Exit 0 passes, 1 fails, 77 skips (jalv or jackd missing)."""

import argparse
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 48000
PERIOD = 512
URI = "https://pellmark.invalid/plugins/vorntal-piano-v3"
BUNDLE = "VORNTAL_Piano_v3.lv2"
SERVER = "lrx-realhost-%d" % os.getpid()

# (frame after the start, key, frames held). Starts at odd offsets inside a period, and a chord.
# Every start is a multiple of 50 frames, so that the MIDI file for `lrx render` (960 ticks a
# second) holds the very same frames.
NOTES = [(0, 60, 14400), (24050, 64, 14400), (48150, 67, 14400),
         (72100, 60, 19200), (72100, 64, 19200), (72100, 67, 19200)]
RECORD_FRAMES = 120000

# The library: Demo.lrx, then Font.sf2's presets 0:0 "Low Sine" (an octave below the demo font's
# sine) and 0:3 "High Sine" (at its pitch, 441 Hz at key 60). The state selects program 2, the
# second preset; the demo instrument and the other preset play other pitches at every key.
FONT_PROGRAM = 2
FONT_SINE_HZ = 441.0
FONT_SINE_ROOT = 60


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def key_frequency(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


def write_midi(path, notes):
    """A format-0 file at 960 ticks a second (480 a beat at 120 beats a minute)."""
    events = []
    for start, key, held in notes:
        events.append((start // 50, 1, bytes([0x90, key, 100])))
        events.append(((start + held) // 50, 0, bytes([0x80, key, 0])))
    events.sort(key=lambda e: (e[0], e[1]))

    def varlen(v):
        out = [v & 0x7f]
        v >>= 7
        while v:
            out.insert(0, (v & 0x7f) | 0x80)
            v >>= 7
        return bytes(out)

    track, now = b"\x00\xff\x51\x03\x07\xa1\x20", 0
    for tick, _, data in events:
        track += varlen(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    path.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
                     + b"MTrk" + struct.pack(">I", len(track)) + track)


def read_float_wav(path):
    data = path.read_bytes()
    channels, frames, offset = None, None, 12
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        if tag == b"fmt ":
            channels = struct.unpack("<H", data[offset + 10:offset + 12])[0]
        elif tag == b"data":
            samples = np.frombuffer(data[offset + 8:offset + 8 + size], dtype="<f4")
            return samples.reshape(-1, channels).T
        offset += 8 + size + (size & 1)
    fail("no audio in " + str(path))


def measured_pitch(x):
    window = x * np.hanning(len(x))
    spectrum = np.abs(np.fft.rfft(window, 1 << 20))
    peak = int(np.argmax(spectrum))
    # Parabolic interpolation around the peak bin.
    a, b, c = np.log(spectrum[peak - 1:peak + 2] + 1e-30)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (peak + shift) * RATE / (1 << 20)


class Player:
    """Two JACK clients: one sends the notes, one records every output of the plug-in. Being
    separate clients they run in graph order within one period: sender, plug-in, recorder."""

    def __init__(self, jack, plugin_client):
        self.jack = jack
        self.sender = jack.Client("lrxsend", servername=SERVER, no_start_server=True)
        self.recorder = jack.Client("lrxrec", servername=SERVER, no_start_server=True)
        self.midi_out = self.sender.midi_outports.register("out")

        plugin_outputs = self.recorder.get_ports(plugin_client + ":", is_audio=True, is_output=True)
        plugin_inputs = self.recorder.get_ports(plugin_client + ":", is_midi=True, is_input=True)
        if len(plugin_outputs) != 32 or len(plugin_inputs) != 1:
            fail("jalv shows %d audio outputs and %d MIDI inputs, not 32 and 1"
                 % (len(plugin_outputs), len(plugin_inputs)))

        self.inputs = [self.recorder.inports.register("in_%d" % (i + 1)) for i in range(32)]
        self.recording = np.zeros((32, RECORD_FRAMES), dtype=np.float32)
        self.start = None          # frame of the first note, chosen by the sender
        self.events = []           # (absolute frame, bytes)
        self.armed = threading.Event()
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.sent = []
        self.gaps = 0
        self.next_frame = None

        self.sender.set_process_callback(self.send)
        self.recorder.set_process_callback(self.record)
        self.sender.activate()
        self.recorder.activate()
        self.sender.connect(self.midi_out, plugin_inputs[0])
        for port, source in zip(self.inputs, sorted(plugin_outputs, key=lambda p: port_number(p.name))):
            self.recorder.connect(source, port)

    def play(self, notes, start_offset):
        with self.lock:
            self.pending = notes
            self.start_offset = start_offset
            self.start = None
            self.sent = []
            self.gaps = 0
            self.next_frame = None
            self.recording[:] = 0.0
        self.done.clear()
        self.armed.set()

    def send(self, frames):
        self.midi_out.clear_buffer()
        if not self.armed.is_set():
            return
        now = self.sender.last_frame_time
        with self.lock:
            if self.start is None:
                self.start = now + 8 * frames + self.start_offset
                self.events = []
                for start, key, held in self.pending:
                    self.events.append((self.start + start + held, bytes([0x80, key, 0])))
                    self.events.append((self.start + start, bytes([0x90, key, 100])))
                self.events.sort(key=lambda e: e[0])
            while self.events and self.events[0][0] < now + frames:
                frame, data = self.events.pop(0)
                self.midi_out.write_midi_event(max(0, frame - now), data)
                self.sent.append((frame, max(0, frame - now) + now))

    def record(self, frames):
        with self.lock:
            start = self.start
        if start is None:
            return
        now = self.recorder.last_frame_time
        # A loaded machine may skip periods; such a take is played again.
        if self.next_frame is not None and now != self.next_frame:
            self.gaps += 1
        self.next_frame = now + frames
        first, last = max(now, start), min(now + frames, start + RECORD_FRAMES)
        if first < last:
            for channel, port in enumerate(self.inputs):
                buffer = np.frombuffer(port.get_buffer(), dtype=np.float32)
                self.recording[channel, first - start:last - start] = buffer[first - now:last - now]
        if now + frames >= start + RECORD_FRAMES:
            self.armed.clear()
            self.done.set()

    def close(self):
        for client in (self.sender, self.recorder):
            client.deactivate()
            client.close()


def port_number(name):
    digits = "".join(ch if ch.isdigit() else " " for ch in name).split()
    return int(digits[-1]) if digits else 0


def can_use_realtime():
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except (OSError, AttributeError):
        return False
    os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    return True


def start_process(args, env, log):
    return subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


def stop_process(process):
    if process is None or process.poll() is not None:
        return
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def start_jalv(extra, env, log, watcher, work):
    """jalv with the plug-in, once it shows its ports."""
    jalv = start_process(["jalv", "-n", "lrxjalv", "-x"] + extra + [URI], env, log)
    for _ in range(300):
        if len(watcher.get_ports("lrxjalv:", is_audio=True, is_output=True)) >= 32:
            return jalv
        if jalv.poll() is not None:
            fail("jalv ended: " + (work / "jalv.log").read_text())
        time.sleep(0.1)
    fail("jalv did not show its ports: " + (work / "jalv.log").read_text())


def write_program_state(folder, program):
    """A saved jalv state that selects a program, as the framework's LV2 presets do."""
    folder.mkdir()
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n")
    (folder / "manifest.ttl").write_text(prefixes + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n"
                                         "\trdfs:seeAlso <state.ttl> .\n" % URI)
    (folder / "state.ttl").write_text(prefixes + "<> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n"
                                      "\tstate:state [ <%s:Program> \"%d\"^^xsd:int ] .\n" % (URI, URI, program))


def play_font_preset(jack, env, log, work):
    """jalv again, its state selecting the font's preset: the preset's key plays at its pitch."""
    state = work / "font-state"
    write_program_state(state, FONT_PROGRAM)
    watcher = jack.Client("lrxwatch", servername=SERVER, no_start_server=True)
    jalv = start_jalv(["-l", str(state)], env, log, watcher, work)
    watcher.close()
    player = Player(jack, "lrxjalv")
    try:
        # Until the preset has loaded, the probe is silent or the first program's.
        key = 72
        expected = FONT_SINE_HZ * 2.0 ** ((key - FONT_SINE_ROOT) / 12.0)
        for _ in range(20):
            player.play([(0, key, 72000)], 0)
            if not player.done.wait(20):
                fail("the recording did not finish")
            segment = player.recording[0, 2400:2400 + 8192]
            peak = np.max(np.abs(segment))
            heard = measured_pitch(segment) if peak > 1e-3 else 0.0
            if heard > 0.0 and abs(1200.0 * np.log2(heard / expected)) < 5.0:
                break
            time.sleep(0.5)
        else:
            fail("the font's preset did not play at %.2f Hz (the last probe: %.2f Hz, peak %.3g)" % (expected, heard, peak))
        pitch = measured_pitch(segment)
        print("font preset, key %d: %.2f Hz (%+.1f cents)" % (key, pitch, 1200.0 * np.log2(pitch / expected)))
        # Its loop holds the note past the sample's end (0.2 s): the level at 1 s is the level
        # at 0.1 s.
        early, late = (20 * np.log10(np.sqrt(np.mean(player.recording[0, a:a + 2400] ** 2) + 1e-24))
                       for a in (4800, 48000))
        print("font preset level: %.1f dB at 0.1 s, %.1f dB at 1 s" % (early, late))
        if abs(early - late) > 0.5:
            fail("the looped preset's level fell from %.1f dB to %.1f dB" % (early, late))
    finally:
        player.close()
        stop_process(jalv)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2", required=True, help="folder holding the built LV2 bundle")
    parser.add_argument("--make-demo", required=True)
    parser.add_argument("--lrx", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()

    for tool in ("jackd", "jalv"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed (./dev setup installs it)" % tool)
            sys.exit(77)
    import jack

    work = pathlib.Path(tempfile.mkdtemp(prefix="lrx-jalv-"))
    lv2 = work / "lv2"
    lv2.mkdir()
    shutil.copytree(pathlib.Path(args.lv2) / BUNDLE, lv2 / BUNDLE)
    # Inside the bundle, where an LV2 install keeps it: beside it, lilv would take the folder for
    # a bundle of its own and complain.
    instruments = lv2 / BUNDLE / "VORNTAL_Piano_v3.instruments"
    subprocess.run([args.make_demo, "instrument", str(instruments)], check=True, stdout=subprocess.DEVNULL)
    demo = instruments / "Demo.lrx"
    if not demo.is_file():
        fail("the demo instrument was not made: " + str(demo))
    subprocess.run([args.make_demo, "font", str(instruments / "Font.sf2")], check=True, stdout=subprocess.DEVNULL)

    env = dict(os.environ)
    env.update({"HOME": str(work / "home"), "XDG_CONFIG_HOME": str(work / "home" / ".config"),
                "LV2_PATH": str(lv2), "JACK_DEFAULT_SERVER": SERVER, "JACK_NO_AUDIO_RESERVATION": "1"})
    (work / "home").mkdir()
    os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

    jackd = jalv = player = None
    jack_log = open(work / "jackd.log", "w")
    jalv_log = open(work / "jalv.log", "w")
    ok = False
    try:
        # Real-time scheduling where the system grants it, so that a busy machine does not starve
        # the cycle; elsewhere the takes are repeated until one runs through.
        realtime = ["--realtime", "-P", "70"] if can_use_realtime() else ["--no-realtime"]
        jackd = start_process(["jackd"] + realtime + ["-n", SERVER, "-d", "dummy", "-r", str(RATE),
                               "-p", str(PERIOD), "-C", "0", "-P", "0"], env, jack_log)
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
        if watcher.blocksize != PERIOD or watcher.samplerate != RATE:
            fail("jackd runs %d frames at %d Hz" % (watcher.blocksize, watcher.samplerate))

        jalv = start_jalv([], env, jalv_log, watcher, work)
        watcher.close()

        player = Player(jack, "lrxjalv")

        # The plug-in loads the demo instrument in the background; until it has, notes are silent.
        probe = [(0, 72, 4800)]
        for _ in range(40):
            player.play(probe, 0)
            if not player.done.wait(20):
                fail("the recording did not finish (is jackd running?)")
            if np.max(np.abs(player.recording[:, :9600])) > 1e-3:
                break
        else:
            fail("the plug-in stayed silent: the demo instrument did not load")
        time.sleep(1.5)   # the probe's release dies away

        # The sender places every event on the frame it is meant for, unless the machine skipped
        # periods (then the take is played again).
        for take in range(10):
            player.play(NOTES, 37)
            if not player.done.wait(30):
                fail("the recording did not finish")
            misplaced = [(m, p) for m, p in player.sent if m != p]
            if player.gaps == 0 and not misplaced and len(player.sent) == 2 * len(NOTES):
                break
            print("take %d: %d skipped periods, %d events late; playing again"
                  % (take + 1, player.gaps, len(misplaced)))
            time.sleep(1.5)
        else:
            fail("no take without skipped periods")
        recorded = player.recording.copy()
        np.save(work / "recorded.npy", recorded)

        if not np.all(np.isfinite(recorded)):
            bad = np.argwhere(~np.isfinite(recorded))[0]
            fail("output %d carries a non-finite sample at frame %d" % (bad[0] + 1, bad[1]))
        unused = np.max(np.abs(recorded[2:]))
        if unused != 0.0:
            fail("the unused outputs 3 to 32 are not silent (peak %g)" % unused)

        left = recorded[0]
        threshold = 1e-4
        # The first note starts no earlier than sent (the frames before it are silent) and within
        # one period of it; the later ones are checked against the render below.
        first_onset = int(np.nonzero(np.abs(left) > threshold)[0][0])
        if first_onset >= PERIOD:
            fail("the first note started %d frames after it was sent" % first_onset)
        for start, key, held in NOTES:
            if np.max(np.abs(left[start:start + PERIOD])) <= threshold:
                fail("the note %d sent for frame %d had not started one period (%d frames) later"
                     % (key, start, PERIOD))

        for start, key, held in NOTES[:3]:
            segment = left[start + 4800:start + 4800 + 8192]
            pitch = measured_pitch(segment)
            cents = 1200.0 * np.log2(pitch / key_frequency(key))
            print("note %d: starts within %d frames, %.2f Hz (%+.1f cents)"
                  % (key, int(np.nonzero(np.abs(left[start:]) > threshold)[0][0]), pitch, cents))
            if abs(cents) > 10.0:
                fail("note %d sounds at %.2f Hz, %+.1f cents from %.2f Hz"
                     % (key, pitch, cents, key_frequency(key)))

        # The same notes through `lrx render`: equal once aligned on the first note.
        # The render starts with a second of silence, so that its smoothed gains have settled as
        # the plug-in's have after the probe.
        lead = RATE
        midi = work / "notes.mid"
        write_midi(midi, [(start + lead, key, held) for start, key, held in NOTES])
        rendered_wav = work / "render.wav"
        subprocess.run([args.lrx, "render", str(demo), str(midi), str(rendered_wav), "--rate", str(RATE),
                        "--block", str(PERIOD), "--tail", "1"], check=True)
        rendered = read_float_wav(rendered_wav)
        frames = min(rendered.shape[1] - lead, RECORD_FRAMES)
        reference = rendered[:, lead:lead + frames]
        difference = np.max(np.abs(recorded[:2, :frames] - reference))
        peak = np.max(np.abs(reference))
        print("largest difference from lrx render: %.3g (peak %.3g, %.1f dB below it)"
              % (difference, peak, 20 * np.log10(max(difference, 1e-12) / peak)))
        if peak < 1e-2:
            fail("lrx render made no sound")
        if difference > peak * 1e-4:
            # Where the two first part tells whether the recording is shifted.
            where = int(np.argmax(np.abs(recorded[0, :frames] - reference[0])))
            fail("the recording differs from lrx render by %g at frame %d" % (difference, where))
        jalv_log.flush()
        complaints = [l for l in (work / "jalv.log").read_text(errors="replace").splitlines()
                      if "error" in l.lower() and "lilv" in l.lower() or "failed to open" in l]
        if complaints:
            fail("the LV2 host complained while loading the plug-in: " + complaints[0])

        player.close()
        player = None
        stop_process(jalv)
        jalv = None
        play_font_preset(jack, env, jalv_log, work)
        ok = True
    finally:
        if player is not None:
            player.close()
        stop_process(jalv)
        stop_process(jackd)
        jack_log.close()
        jalv_log.close()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("working folder: %s" % work)
    print("PASS")


if __name__ == "__main__":
    main()
