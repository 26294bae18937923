# Vellora bridge for Ableton Live
#
# The Vellora app installed this script and manages it: installing again from Vellora
# replaces this file, so changes made here are lost.
#
# In Live, pick "Vellora" as a Control Surface in Settings > Link, Tempo & MIDI, with Input
# and Output set to None.
#
# What it does: about twice a second it writes what Live is doing (tempo, transport, track
# names, locators) for Vellora to show, and four times a second it carries out what Vellora
# asked for (add a locator at the playhead, put an audio file on a new audio track).
#
# It talks to Vellora only through files in one folder:
#   status.json  written about twice a second
#   commands/    where Vellora drops "<id>.cmd" files
#   results/     where this script answers with "<id>.json" files
#
# Nothing leaves this computer: the script opens no network connection.

from __future__ import absolute_import, print_function, unicode_literals

import io
import json
import logging
import os
import time
from collections import OrderedDict

try:
    from ableton.v2.control_surface import ControlSurface
except Exception:
    from _Framework.ControlSurface import ControlSurface

BRIDGE_DIR = "{{BRIDGE_DIR}}"
BRIDGE_VERSION = "1"

COMMAND_SCAN_SECONDS = 0.25
STATUS_WRITE_SECONDS = 0.5
# Two locators closer than this (in beats) are the same place.
SAME_PLACE_BEATS = 1e-6


def create_instance(c_instance):
    return Vellora(c_instance)


def _live():
    import Live

    return Live


def _song():
    return _live().Application.get_application().get_document()


def _unescape(value):
    # The reverse of Vellora's escaping: "\n" is a line feed, a backslash before anything
    # else stands for that character, and a backslash at the very end stays.
    out = []
    i = 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            following = value[i + 1]
            out.append("\n" if following == "n" else following)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _read_command(path):
    with io.open(path, "r", encoding="utf-8", newline="") as f:
        text = f.read()
    args = {}
    # Only line feeds end lines: splitlines() would also break a value at characters such as
    # U+2028 that may stand in a file name.
    for line in text.split("\n"):
        line = line.rstrip("\r\n")
        if "=" not in line:
            continue
        name, value = line.split("=", 1)
        args[name] = _unescape(value)
    return args


def _write_whole(path, data):
    # Written under a temporary name and renamed, so Vellora never reads half a file.
    temporary = path + ".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    text = json.dumps(data, ensure_ascii=True)
    if isinstance(text, bytes):
        text = text.decode("ascii")  # Python 2 (Live 10) gives bytes
    with io.open(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    try:
        if hasattr(os, "replace"):
            os.replace(temporary, path)
        else:
            os.rename(temporary, path)
    except Exception:
        pass


def _live_version():
    try:
        app = _live().Application.get_application()
        return "%d.%d.%d" % (app.get_major_version(), app.get_minor_version(), app.get_bugfix_version())
    except Exception:
        return ""


def _can_import():
    try:
        return hasattr(_live().Track.Track, "create_audio_clip")
    except Exception:
        return False


class Vellora(ControlSurface):
    def __init__(self, c_instance):
        ControlSurface.__init__(self, c_instance=c_instance)
        self._host = c_instance
        self._status_path = os.path.join(BRIDGE_DIR, "status.json")
        self._commands_dir = os.path.join(BRIDGE_DIR, "commands")
        self._results_dir = os.path.join(BRIDGE_DIR, "results")
        for folder in (self._commands_dir, self._results_dir):
            try:
                if not os.path.isdir(folder):
                    os.makedirs(folder, 0o700)
            except Exception:
                pass
        self._last_scan = 0.0
        self._last_status = 0.0
        self._import_ok = _can_import()
        self._actions = {
            "ping": self._ping,
            "add_marker": self._add_marker,
            "insert_media": self._insert_media,
        }

    def update_display(self):
        ControlSurface.update_display(self)
        now = time.time()
        # Each step is guarded on its own: a fault in one never stops the other, and Live
        # never sees an exception from this script.
        if now - self._last_scan >= COMMAND_SCAN_SECONDS:
            self._last_scan = now
            try:
                self._process_commands()
            except Exception as e:
                self._log("Vellora bridge: %s" % (e,))
        if now - self._last_status >= STATUS_WRITE_SECONDS:
            self._last_status = now
            try:
                _write_whole(self._status_path, self._status())
            except Exception as e:
                self._log("Vellora bridge: %s" % (e,))

    def disconnect(self):
        try:
            last = OrderedDict()
            last["bridge"] = BRIDGE_VERSION
            last["time"] = int(time.time())
            last["stopped"] = True
            _write_whole(self._status_path, last)
        except Exception:
            pass
        ControlSurface.disconnect(self)

    def _log(self, text):
        try:
            self._host.log_message(text)
        except Exception:
            try:
                logging.getLogger(__name__).warning(text)
            except Exception:
                pass

    def _status(self):
        song = _song()
        status = OrderedDict()
        status["bridge"] = BRIDGE_VERSION
        status["time"] = int(time.time())
        status["live"] = _live_version()
        status["tempo"] = float(song.tempo)
        playing = bool(song.is_playing)
        armed = bool(song.record_mode) or bool(getattr(song, "session_record", False))
        status["playing"] = playing
        status["recording"] = playing and armed
        status["songTime"] = float(song.current_song_time)
        status["tracks"] = [track.name for track in song.tracks]
        status["returns"] = len(song.return_tracks)
        status["locators"] = [OrderedDict([("name", cue.name), ("time", float(cue.time))]) for cue in song.cue_points]
        status["canImport"] = self._import_ok
        return status

    def _process_commands(self):
        try:
            names = os.listdir(self._commands_dir)
        except Exception:
            return
        for name in names:
            if not name.endswith(".cmd"):
                continue
            command_id = name[: -len(".cmd")]
            path = os.path.join(self._commands_dir, name)
            try:
                args = _read_command(path)
            except Exception:
                continue  # tried again at the next scan
            try:
                os.remove(path)
            except Exception:
                pass
            action = args.get("action")
            handler = self._actions.get(action)
            if handler is None:
                ok, message = False, "Unknown action %s" % (action,)
            else:
                try:
                    ok, message = handler(args)
                except Exception as e:
                    ok, message = False, "Error: %s" % (e,)
            answer = OrderedDict([("id", command_id), ("ok", ok), ("message", message)])
            _write_whole(os.path.join(self._results_dir, command_id + ".json"), answer)

    def _ping(self, args):
        return True, "pong"

    def _add_marker(self, args):
        song = _song()
        position = song.current_song_time
        name = args.get("name") or ""
        for cue in song.cue_points:
            if abs(cue.time - position) <= SAME_PLACE_BEATS:
                # Live's toggle would delete the locator standing here, so it is renamed.
                if name:
                    cue.name = name
                return True, "Locator renamed."
        before = [cue.time for cue in song.cue_points]
        song.set_or_delete_cue()
        made = [
            cue
            for cue in song.cue_points
            if not any(abs(cue.time - time) <= SAME_PLACE_BEATS for time in before)
        ]
        # Live may place nothing, or (while playing) place it where the playhead has got to
        # by then: only a locator that wasn't there before counts.
        if not made:
            return False, "Live didn't add a locator."
        cue = min(made, key=lambda c: abs(c.time - position))
        cue.name = name or "Note"
        return True, "Locator added."

    def _insert_media(self, args):
        path = args.get("path") or ""
        if not path or not os.path.exists(path):
            return False, "File not found."
        if not self._import_ok:
            return False, "Putting files on tracks needs Live 12.0.5 or newer."
        song = _song()
        index = len(song.tracks)
        song.create_audio_track(index)
        # Live's calls return nothing to go by: only a track that is there counts, and only a clip
        # on it shows the file arrived.
        if len(song.tracks) != index + 1:
            return False, "Live didn't add a track."
        track = song.tracks[index]
        track.name = os.path.splitext(os.path.basename(path))[0]
        track.create_audio_clip(path, song.current_song_time)
        clips = getattr(track, "arrangement_clips", None)
        try:
            count = len(clips)
        except Exception:
            return True, "On a new audio track; Live didn't list its clips to confirm the file is on it."
        if count == 0:
            return False, "Live added a track but didn't put the file on it."
        return True, "On a new audio track."
