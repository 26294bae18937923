from . import Song

_version = (12, 1, 5)


def configure(config):
    global _version
    _version = tuple(config.get("version", [12, 1, 5]))


class _Application(object):
    def get_major_version(self):
        return _version[0]

    def get_minor_version(self):
        return _version[1]

    def get_bugfix_version(self):
        return _version[2]

    def get_document(self):
        return Song.the_song


_app = _Application()


def get_application():
    return _app
