#!/usr/bin/env python3
"""Builds a headless session of the distribution's DAW: one MIDI track holding an instrument
plug-in (or none, for a baseline), one MIDI region with a few notes, saved and ready for the command-line exporter.

The track and the plug-in are made by the DAW itself through its Lua interpreter (so the
plug-in's state and pin maps are its own); the region is added to the saved session file."""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SUPERCLOCKS = 282_240_000
TICKS_PER_BEAT = 1920

# (beat, length in beats, key, velocity) at 120 beats a minute: C4, E4, G4 one after the other,
# then the chord. The notes start after two seconds: the plug-in loads its instrument in the
# background when the session opens, and an export that starts before the load has ended renders
# silence until it has (reported on its own; this session is about the export as such).
LEAD_BEATS = 4
NOTES = [(LEAD_BEATS + 0, 0.75, 60, 100), (LEAD_BEATS + 1, 0.75, 64, 100), (LEAD_BEATS + 2, 0.75, 67, 100),
         (LEAD_BEATS + 3, 1.5, 60, 100), (LEAD_BEATS + 3, 1.5, 64, 100), (LEAD_BEATS + 3, 1.5, 67, 100)]
SESSION_SECONDS = 5.0

LUA = r'''
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session ("{dir}", "{name}", 48000)
assert (s, "session not created")
local pi = ARDOUR.LuaAPI.new_plugin_info ("{plugin}", ARDOUR.PluginType.{ptype})
local want_plugin = {want_plugin}
if want_plugin and pi:isnil () then print ("LRX: plug-in not found") os.exit (3) end
local tl = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                             ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                             true, pi, nil, nil, 1, "Inst",
                             ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local found = false
for t in tl:iter () do
  -- The outputs are connected to the master bus by a thread of the DAW's own: wait for it, so
  -- that the saved session holds the connections.
  -- Without an instrument the track has a MIDI output only, which nothing connects.
  local function connected ()
    if not want_plugin then return true end
    return t:output ():audio (0):connected () and t:output ():audio (1):connected ()
  end
  for i = 1, 200 do
    if connected () then break end
    ARDOUR.LuaAPI.usleep (50000)
  end
  if not connected () then print ("LRX: track not connected") os.exit (6) end
  local p = t:nth_plugin (0)
  found = not p:isnil ()
  if found and {deactivate} then p:deactivate () end
end
if want_plugin and not found then print ("LRX: plug-in not instantiated") os.exit (4) end
if not want_plugin and found then print ("LRX: unexpected plug-in on the track") os.exit (4) end
if s:save_state ("", false, false, false, false, false) ~= 0 then os.exit (5) end
print ("LRX: session saved")
io.stdout:flush ()
close_session ()
'''


def varlen(value):
    out = [value & 0x7f]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7f) | 0x80)
        value >>= 7
    return bytes(out)


def write_midi(path):
    events = []
    for beat, length, key, velocity in NOTES:
        start = int(beat * TICKS_PER_BEAT)
        events.append((start, 1, bytes([0x90, key, velocity])))
        events.append((start + int(length * TICKS_PER_BEAT), 0, bytes([0x80, key, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track, now = b"", 0
    for tick, _, data in events:
        track += varlen(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    path.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT)
                     + b"MTrk" + struct.pack(">I", len(track)) + track)


def region(name, rid, source_id, length):
    return ET.Element("Region", {
        "name": name, "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
        "automatic": "0", "whole-file": "0", "import": "0", "external": "0", "sync-marked": "0",
        "left-of-split": "0", "right-of-split": "0", "hidden": "0", "position-locked": "0",
        "valid-transients": "0", "start": "b0", "length": length, "sync-position": "b0",
        "ancestral-start": "b0", "ancestral-length": "b0@b0", "stretch": "1", "shift": "1",
        "layering-index": "0", "tags": "", "contents": "0", "id": str(rid), "type": "midi",
        "first-edit": "nothing", "source-0": str(source_id), "master-source-0": str(source_id)})


def add_region(session_dir, name):
    path = session_dir / (name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    base = int(root.get("id-counter")) + 1000
    source_id, whole_id, region_id, location_id = base, base + 1, base + 2, base + 3
    root.set("id-counter", str(base + 10))

    midi_dir = session_dir / "interchange" / name / "midifiles"
    midi_dir.mkdir(parents=True, exist_ok=True)
    write_midi(midi_dir / "notes.mid")

    length = "b%d@b0" % int((LEAD_BEATS + 5) * TICKS_PER_BEAT)
    ET.SubElement(root.find("Sources"), "Source", {
        "name": "notes.mid", "type": "midi", "flags": "", "id": str(source_id), "origin": ""})
    root.find("Regions").append(region("notes", whole_id, source_id, length))
    whole = root.find("Regions")[-1]
    whole.set("whole-file", "1")

    playlist = root.find("Playlists").find("Playlist")
    playlist.append(region("notes.1", region_id, source_id, length))

    ET.SubElement(root.find("Locations"), "Location", {
        "id": str(location_id), "name": "session", "start": "a0",
        "end": "a%d" % int(SESSION_SECONDS * SUPERCLOCKS), "flags": "IsSessionRange",
        "locked": "0", "timestamp": "0", "cue": "0"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("session_dir")
    parser.add_argument("--plugin", help="plug-in name as the DAW lists it; without it the MIDI track has "
                                         "no plug-in at all (a baseline of the DAW alone)")
    parser.add_argument("--type", default="LV2", choices=["LV2", "VST3", "LXVST"])
    parser.add_argument("--deactivate", action="store_true", help="save the plug-in switched off")
    parser.add_argument("--lua", default="ardour7-lua")
    args = parser.parse_args()

    session_dir = pathlib.Path(args.session_dir).resolve()
    name = session_dir.name
    if session_dir.exists():
        sys.exit("session folder exists already: %s" % session_dir)

    script = LUA.format(dir=session_dir, name=name, plugin=args.plugin or "", ptype=args.type,
                        want_plugin="true" if args.plugin else "false",
                        deactivate="true" if args.deactivate else "false")
    lua_file = session_dir.parent / (name + ".lua")
    lua_file.write_text(script)
    # The interpreter itself now and then ends with an exception before it has saved (a null
    # string in its start-up, with or without our plug-in); it is tried again from scratch.
    for attempt in range(5):
        shutil.rmtree(session_dir, ignore_errors=True)
        run = subprocess.run([args.lua, str(lua_file)], capture_output=True, text=True, timeout=300)
        if "LRX: session saved" in run.stdout:
            break
        if "LRX: plug-in" in run.stdout:
            break
    if "LRX: session saved" not in run.stdout:
        sys.stderr.write(run.stdout + run.stderr)
        sys.exit("the DAW did not save the session (exit %d)" % run.returncode)
    add_region(session_dir, name)
    print(session_dir)


if __name__ == "__main__":
    main()
