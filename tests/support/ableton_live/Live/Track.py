_log = None


# How Live's calls behave: "does" them, "claims" (returns as if done and does nothing), or
# "garbage" (makes the track, puts nothing on it, and lists its clips as something unreadable).
_behaviour = "does"


class Track(object):
    def __init__(self, name):
        self._name = name
        self.arrangement_clips = None if _behaviour == "garbage" else []

    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        self._name = value
        _log("track_named", value)


def _create_audio_clip(self, path, position):
    _log("audio_clip", self._name, path, position)
    if _behaviour == "does":
        self.arrangement_clips.append(path)


def configure(config):
    global _behaviour
    _behaviour = config.get("calls", "does")
    # Live before 12.0.5 has no clip import on its tracks.
    if config.get("canImport", True):
        Track.create_audio_clip = _create_audio_clip
    elif hasattr(Track, "create_audio_clip"):
        del Track.create_audio_clip


def set_log(log):
    global _log
    _log = log
