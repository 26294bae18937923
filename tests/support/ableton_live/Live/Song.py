from . import Track as _track_module

the_song = None


class CuePoint(object):
    def __init__(self, song, name, time):
        self._song = song
        self._name = name
        self.time = float(time)

    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        self._name = value
        self._song._log("cue_named", self.time, value)


class Song(object):
    def __init__(self, config, log):
        self._log = log
        self.tempo = config.get("tempo", 120.0)
        self.is_playing = config.get("playing", False)
        self.record_mode = config.get("recordMode", False)
        if "sessionRecord" in config:
            self.session_record = config["sessionRecord"]
        self.current_song_time = float(config.get("songTime", 0.0))
        self.tracks = [_track_module.Track(name) for name in config.get("tracks", [])]
        self.return_tracks = [_track_module.Track(name) for name in config.get("returns", [])]
        self.cue_points = [CuePoint(self, c["name"], c["time"]) for c in config.get("cues", [])]
        # "toggle" as Live does; "ignore" makes no locator; "late" lets the playing song move on
        # by half a beat before the locator is placed.
        self._set_cue = config.get("setCue", "toggle")
        # "claims": Live's calls return as if done and change nothing.
        self._calls = config.get("calls", "does")

    def set_or_delete_cue(self):
        if self._set_cue == "ignore":
            self._log("cue_ignored", self.current_song_time)
            return
        if self._set_cue == "late":
            self.current_song_time += 0.5
        # Live toggles the locator at the playhead.
        for cue in self.cue_points:
            if cue.time == self.current_song_time:
                self.cue_points.remove(cue)
                self._log("cue_deleted", cue.time)
                return
        self.cue_points.append(CuePoint(self, "", self.current_song_time))
        self.cue_points.sort(key=lambda c: c.time)
        self._log("cue_added", self.current_song_time)

    def create_audio_track(self, index):
        self._log("audio_track", index)
        if self._calls != "claims":
            self.tracks.insert(index, _track_module.Track("Audio"))


def configure(config, log):
    global the_song
    _track_module.set_log(log)
    the_song = Song(config, log)
