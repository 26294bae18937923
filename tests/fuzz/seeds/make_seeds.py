#!/usr/bin/env python3
"""Writes the fuzz targets' seed files: a few small inputs per target, written for this project
from the formats the readers take, so each run starts past the outer layers (gzip, zip, a
header) instead of finding them first. Run from anywhere; the files land beside this script.

  python3 tests/fuzz/seeds/make_seeds.py
"""
import gzip
import io
import json
import struct
import zipfile
from pathlib import Path

here = Path(__file__).resolve().parent


def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def wav(rate=44100, channels=2, bits=16, frames=4):
    data = bytes(frames * channels * bits // 8)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(rate=48000, channels=1, bits=24, frames=2):
    # 80-bit extended rate, as AIFF keeps it.
    exponent = 16383 + rate.bit_length() - 1
    mantissa = rate << (64 - rate.bit_length())
    comm = struct.pack(">hIh", channels, frames, bits) + struct.pack(">HQ", exponent, mantissa)
    data = bytes(frames * channels * bits // 8)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def osc(address, tags, *args):
    def pad(b):
        return b + b"\0" * (4 - len(b) % 4)

    out = pad(address.encode()) + pad(("," + tags).encode())
    for tag, value in zip(tags, args):
        out += {"i": lambda v: struct.pack(">i", v), "f": lambda v: struct.pack(">f", v),
                "s": lambda v: pad(v.encode())}[tag](value)
    return out


RPP = (
    '<REAPER_PROJECT 0.1 "7.0/linux-x86_64" 1700000000\n'
    "  TEMPO 120 4 4\n  SAMPLERATE 48000 0 0\n"
    '  <TRACK\n    NAME "Lead Vox"\n    <ITEM\n      POSITION 0\n      LENGTH 2.5\n'
    '      <SOURCE WAVE\n        FILE "Audio/vox take 1.wav" 1\n      >\n    >\n  >\n'
    '  MARKER 1 8 "Drop" 0\n>\n'
)
LIVE = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<Ableton MajorVersion="5" MinorVersion="12.0_12049" Creator="Ableton Live 12.0">'
    "<LiveSet><Tracks><AudioTrack Id=\"8\"><Name><EffectiveName Value=\"Bass\"/></Name>"
    "<DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id=\"0\" Time=\"0\">"
    "<Name Value=\"bass\"/><SampleRef><FileRef><RelativePath Value=\"Samples/Recorded/bass.wav\"/>"
    "<Path Value=\"/home/u/Music/Set Project/Samples/Recorded/bass.wav\"/></FileRef></SampleRef>"
    "</AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>"
    "<MidiTrack Id=\"9\"><Name><EffectiveName Value=\"Keys\"/></Name></MidiTrack></Tracks>"
    "<MainTrack><DeviceChain><Mixer><Tempo><Manual Value=\"124\"/></Tempo></Mixer></DeviceChain></MainTrack>"
    "<Locators><Locators><Locator Id=\"0\"><Time Value=\"16\"/><Name Value=\"Drop\"/></Locator></Locators></Locators>"
    "</LiveSet></Ableton>\n"
)
ARDOUR = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<Session version="7003" name="Song" sample-rate="48000">'
    '<Sources><Source name="kick.wav" type="audio" origin="/home/u/Samples/kick.wav"/></Sources>'
    '<Routes><Route name="Kick" default-type="audio"/></Routes>'
    '<TempoMap><Tempos><Tempo npm="120" note-type="4"/></Tempos></TempoMap></Session>\n'
)
DAWPROJECT = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<Project version="1.0"><Application name="Studio" version="1.0"/>'
    '<Transport><Tempo unit="bpm" value="120" id="t"/><TimeSignature numerator="4" denominator="4"/></Transport>'
    '<Structure><Track contentType="audio" loaded="true" id="tr1" name="Guitar"><Channel role="regular" id="c1"/></Track></Structure>'
    '<Arrangement id="a"><Lanes timeUnit="beats" id="l"><Lanes track="tr1" id="l1"><Clips id="cs">'
    '<Clip time="0" duration="4" name="riff"><Audio sampleRate="48000" channels="2" duration="2" id="au">'
    '<File path="audio/a.wav"/></Audio></Clip></Clips></Lanes></Lanes></Arrangement></Project>\n'
)
PLIST = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
    '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0"><dict>'
    "<key>SampleRate</key><integer>48000</integer><key>Tempo</key><real>96.5</real>"
    "<key>Tracks</key><array><string>Piano</string><true/></array><key>Data</key><data>AAEC</data>"
    "</dict></plist>\n"
)
RECORD = {
    "schema": 1, "id": "11111111-1111-4111-8111-111111111111", "name": "Night Drive",
    "client": "Acme Records", "category": "Music", "kind": "Album", "status": "Active", "due": None,
    "sampleRate": 48000, "bitDepth": 24, "frameRate": None, "loudness": None, "template": "album",
    "unitLabel": "Track", "sessionsFolder": "Sessions", "stages": ["Writing", "Mixing"],
    "units": [{"number": "01", "name": "Intro", "stage": "Mixing", "folder": "01 Intro"}],
    "daw": "reaper", "createdAt": "2025-01-01T00:00:00+00:00", "notes": "",
}

seeds = {
    "fuzz_ableton_status": {
        "full.json": '{"bridge":"1","time":1700000000,"live":"12.1.5","tempo":124.5,"playing":true,'
        '"recording":false,"songTime":17.25,"tracks":["Kick","Bass"],"returns":2,'
        '"locators":[{"name":"Drop","time":8}],"canImport":true}',
        "stopped.json": '{"bridge":"1","time":5,"stopped":true}',
    },
    "fuzz_audacity_document": {"empty": b"", "names": b"\x01\x00project\x02\x00tracks\x03\x00wavetrack"},
    "fuzz_audio_header": {"stereo.wav": wav(), "mono.aiff": aiff(), "rf64": b"RF64" + wav()[4:]},
    "fuzz_binary_projects": {
        "cubase.cpr": b"RIFF\0\0\0\x40NUNDROOT\x01/Users/nobody/Audio/Bass.wav\x01",
        "bitwig.bwproject": b"BtWg\x01/Users/nobody/a.wav\x01\x00\x00W\x00a\x00v\x00.\x00w\x00a\x00v\x00",
    },
    "fuzz_dawproject_reader": {"project.xml": DAWPROJECT, "song.dawproject": zipped({"project.xml": DAWPROJECT, "audio/a.wav": wav()})},
    "fuzz_delivery_specs": {
        "objects.json": '[{"id":"x","name":"N","items":[{"label":"L","format":{"wav":null},"loudness":{}}]}]',
        "arrays.json": '[["x","N","",[["L","all","flac",48000,24,null,2,[-23,0.5]]]]]',
    },
    "fuzz_fl_events": {"header-events": b"H\x06\x00\x00\x00\x00" + b"\x42\x78\x00" + b"\xc7\x05Song\x00", "raw": b"FLhd\x06\x00\x00\x00\x00\x00\x01\x00\x60\x00FLdt\x04\x00\x00\x00\x42\x78\x00\x00"},
    "fuzz_live_set": {"set.als": gzip.compress(LIVE.encode(), mtime=0), "tiny.als": gzip.compress(b"<Ableton><LiveSet/></Ableton>", mtime=0)},
    "fuzz_live_set_convert": {"set.xml": LIVE},
    "fuzz_notes_file": {
        "notes.json": '[{"session":"Sessions/a.rpp","body":"one","tag":"t","createdAt":"2020-01-01T00:00:00+00:00"},'
        '{"session":"x.rpp","body":"two","createdAt":"2020-01-02T00:00:00+00:00"}]',
    },
    "fuzz_osc": {"reply": osc("#reply", "sif", "/transport_frame", 48000, 0.5), "bundle": b"#bundle\0" + bytes(8) + struct.pack(">i", 12) + osc("/ping", "")},
    "fuzz_plist": {"doc.plist": PLIST, "binary.plist": b"bplist00\xd1\x01\x02SkeyUvalue\x08\x0b\x0f" + bytes(6) + b"\x01\x01" + bytes(6) + b"\x03" + bytes(7) + b"\x00" + bytes(7) + b"\x15"},
    "fuzz_project_record": {"record.json": json.dumps(RECORD, indent=2)},
    "fuzz_protools_answer": {"answer.json": '{"session_name":"Mix","status":"Completed","task_id":"7","errors":[]}', "error.json": '{"errors":[{"command_error_message":"No session open"}]}'},
    "fuzz_reaper_convert": {"song.rpp": RPP},
    "fuzz_request_body": {"path.json": '{"path":"/x.rpp"}', "query.json": '{"query":"dusk","daw":"reaper","limit":5}', "records.json": '{"input":{"a":1},"items":[{"b":"c"}],"mode":"copy"}'},
    "fuzz_rpp": {"song.rpp": RPP},
    "fuzz_string_scan": {"paths": b"\x00\x01/Users/nobody/Audio/Kick 01.wav\x00C:\\Sessions\\take.aif\x00",
                         "utf16": "/Volumes/Media/clip.mov".encode("utf-16-le")},
    "fuzz_xml": {"ardour.ardour": ARDOUR, "dawproject.xml": DAWPROJECT},
    "fuzz_xml_tree": {"tree.xml": '<a x="1"><b>text &amp; more</b><a><b Value="2"/></a></a>'},
    "fuzz_zip": {"song.zip": zipped({"Song/song.xml": "<Song><MediaTrack/></Song>", "Media/a.wav": wav()})},
}

for target, files in seeds.items():
    folder = here / target
    folder.mkdir(exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)
