# Plays Ableton Live for the Vellora control surface under a plain python3, with our stand-ins
# for Live's modules (ableton_live/): loads the installed script from the User Library's
# "Remote Scripts" folder, calls its update_display about ten times a second as Live does, and
# unloads it when the file "stop" appears in the control folder.
#
#   python3 -B ableton_live_host.py CONFIG.json
#
# CONFIG.json holds "control" (the folder for "log.txt", one JSON array per effect in Live, and
# the "stop" file), "remoteScripts", "framework" ("v2", or "legacy" for a Live without the newer
# framework), "version" ([12, 1, 5]), "canImport", and the song: "tempo", "playing",
# "recordMode", "sessionRecord", "songTime", "tracks", "returns", "cues" ([{"name", "time"}]),
# "setCue" (how Live's locator toggle behaves: "toggle", "ignore" or "late").
import json
import os
import sys
import time

config = json.load(open(sys.argv[1], encoding="utf-8"))
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "ableton_live"))
sys.path.insert(0, config["remoteScripts"])
control = config["control"]


def log(*fields):
    with open(os.path.join(control, "log.txt"), "a", encoding="utf-8") as f:
        f.write(json.dumps(list(fields)) + "\n")


if config.get("framework") == "legacy":
    sys.modules["ableton"] = None  # makes "import ableton.v2..." fail as on Live 10

import Live  # noqa: E402

Live.configure(config, log)


class CInstance(object):
    def note(self, *fields):
        log(*fields)

    def log_message(self, text):
        log("log", text)


import Vellora  # noqa: E402

surface = Vellora.create_instance(CInstance())
stop = os.path.join(control, "stop")
while not os.path.exists(stop):
    surface.update_display()
    time.sleep(0.1)
surface.disconnect()
