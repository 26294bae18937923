# Stand-in for Live's own module: the application, its song and track classes. The host
# configures the song with `configure` before the script is loaded.
from . import Application, Song, Track  # noqa: F401


def configure(config, log):
    Track.configure(config)
    Song.configure(config, log)
    Application.configure(config)
