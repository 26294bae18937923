# A stand-in for DaVinci Resolve's scripting module, with the calls the Vellora helper makes.
# What "Resolve" shows is read from state.json beside this file at every call, so a test can
# change it while the helper runs; every call that changes something is appended to
# calls.jsonl beside it.
#
# state.json: {"running": true, "product": ..., "version": ..., "page": "edit",
#   "project": "Film" or null, "projects": ["Film"],
#   "timeline": {"name", "audioTracks", "fps", "timecode", "start"} or null,
#   "save": true, "export": true, "marker": true, "delay": 0,
#   "export_writes": true (false: ExportProject says it exported and writes nothing),
#   "on_import": "flood" (write empty objects to the output until it closes), "hang", or
#   "exit" (say why on the error output and end the interpreter, as a module whose library
#   fails to load can; each import is logged as the call "import"),
#   "projectId": Resolve's id for the open project (absent: a Resolve that has none),
#   "markers": [[frame, name], ...], "clips": ["path", ...] (the media pool's top folder),
#   "acts": what a call that changes something does: "yes" (does it and says so), "claims" (says
#   it did and does nothing), "hang", "exit" (the interpreter ends), "garbage" (answers with
#   values of the wrong kind and does nothing), "flood" (writes lines that are no answers, then
#   hangs)}

import json
import os
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def state():
    with open(os.path.join(HERE, "state.json"), encoding="utf-8") as f:
        return json.load(f)


def store(value):
    path = os.path.join(HERE, "state.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(path + ".tmp", path)


def log(call, *args):
    with open(os.path.join(HERE, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps({"call": call, "args": list(args)}) + "\n")


def act(call):
    # How a call that changes something behaves; True when it is to do it.
    how = state().get("acts", "yes")
    if how == "hang":
        time.sleep(3600)
    if how == "exit":
        os._exit(1)
    if how == "flood":
        for _ in range(200):
            os.write(1, b"{}\n" * 64)
        time.sleep(3600)
    return how


def change(key, value):
    s = state()
    s.setdefault(key, []).append(value)
    store(s)


class Timeline:
    def GetName(self):
        return state()["timeline"]["name"]

    def GetTrackCount(self, kind):
        return state()["timeline"]["audioTracks"] if kind == "audio" else 0

    def GetSetting(self, name):
        return state()["timeline"]["fps"] if name == "timelineFrameRate" else ""

    def GetCurrentTimecode(self):
        return state()["timeline"]["timecode"]

    def GetStartFrame(self):
        return state()["timeline"]["start"]

    def AddMarker(self, frame, color, name, note, duration, custom_data=""):
        log("AddMarker", frame, color, name, note, duration)
        how = act("AddMarker")
        if how == "garbage":
            return "sure"
        if not state().get("marker", True):
            return False
        if how == "yes":
            change("markers", [frame, name])
        return True

    def GetMarkers(self):
        if state().get("acts") == "garbage":
            return "markers"
        return {frame: {"name": name, "color": "Blue"} for frame, name in state().get("markers", [])}


class Folder:
    def GetClipList(self):
        if state().get("acts") == "garbage":
            return None
        return [object() for clip in state().get("clips", [])]


class MediaPool:
    def ImportMedia(self, paths):
        log("ImportMedia", paths)
        how = act("ImportMedia")
        items = [object() for p in paths if os.path.isfile(p)]
        if how == "yes":
            for p in paths:
                if os.path.isfile(p):
                    change("clips", p)
        return "items" if how == "garbage" else items

    def GetRootFolder(self):
        return Folder()


class Project:
    def GetName(self):
        # A slow Resolve answers with what it showed when it was asked.
        s = state()
        time.sleep(s.get("delay", 0))
        return s["project"]

    def GetCurrentTimeline(self):
        return Timeline() if state().get("timeline") else None

    def GetMediaPool(self):
        return MediaPool()

    def GetUniqueId(self):
        s = state()
        if "projectId" not in s:
            raise AttributeError("GetUniqueId")
        return s["projectId"]


class ProjectManager:
    def GetCurrentProject(self):
        return Project() if state().get("project") else None

    def SaveProject(self):
        log("SaveProject")
        how = act("SaveProject")
        if how == "garbage":
            return "saved"
        return state().get("project") is not None and state().get("save", True)

    def CreateProject(self, name):
        log("CreateProject", name)
        s = state()
        if name in s.get("projects", []):
            return None
        s.setdefault("projects", []).append(name)
        s["project"] = name
        store(s)
        return Project()

    def ExportProject(self, name, path, with_stills_and_luts=True):
        log("ExportProject", name, path, with_stills_and_luts)
        how = act("ExportProject")
        if how == "garbage":
            return "exported"
        if how == "claims":
            return True
        s = state()
        if not s.get("export", True) or name not in s.get("projects", [s.get("project")]):
            return False
        if not s.get("export_writes", True):
            return True
        with open(path, "w", encoding="utf-8") as f:
            f.write("exported " + name)
        return True


class Resolve:
    def GetProductName(self):
        s = state()
        return s["product"] if s.get("running", True) else None

    def GetVersionString(self):
        return state()["version"]

    def GetCurrentPage(self):
        return state()["page"]

    def GetProjectManager(self):
        return ProjectManager()


def scriptapp(name):
    return Resolve() if name == "Resolve" and state().get("running", True) else None


# Read when the helper first imports this module, as Resolve's own module would misbehave.
_on_import = state().get("on_import")
if _on_import == "flood":
    # Past the helper's guard of its answers (it points sys.stdout elsewhere while it works).
    while True:
        os.write(1, b"{}\n" * 64)
elif _on_import == "hang":
    time.sleep(3600)
elif _on_import == "exit":
    log("import")
    os.write(2, b"fusionscript.so: cannot open shared object file\n")
    os._exit(1)
