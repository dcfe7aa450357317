#!/usr/bin/env bash
# The LV2 bundle as an LV2 host library sees it: our URI, name, 32 audio outputs, MIDI input.
set -euo pipefail
bundle_dir="$1"; uri="$2"
info="$(LV2_PATH="$bundle_dir" lv2info "$uri")"
fail() { echo "FAIL: $*"; exit 1; }
LV2_PATH="$bundle_dir" lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
grep -q "Name: *VORNTAL Piano v3" <<<"$info" || fail "name"
outputs=$(grep -c "Symbol: *audio_out_" <<<"$info" || true)
[ "$outputs" -eq 32 ] || fail "expected 32 audio outputs, found $outputs"
inputs=$(grep -c "Symbol: *audio_in" <<<"$info" || true)
[ "$inputs" -eq 0 ] || fail "expected no audio inputs, found $inputs"
grep -q "MidiEvent" "$bundle_dir"/*.lv2/dsp.ttl || fail "no MIDI input"
echo "LV2 bundle OK: $outputs outputs"
