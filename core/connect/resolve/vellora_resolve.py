# Vellora helper for DaVinci Resolve (Studio).
# The Vellora app starts this script while Resolve is open and stops it when Resolve quits.
# It drives Resolve through Resolve's own scripting API, which Resolve Studio offers when
# Preferences > System > General > External scripting using: Local.
# It answers one JSON request per line on standard input with one JSON line on standard
# output. Nothing leaves this computer.

import json
import math
import sys

SCRIPTING_OFF = ("Resolve didn't answer. In Resolve: Preferences > System > General > "
                 "External scripting using: Local (Resolve Studio).")

_resolve = None


class Refused(Exception):
    pass


def connect():
    global _resolve
    if _resolve is not None:
        try:
            if _resolve.GetProductName():
                return _resolve
        except Exception:
            pass
        _resolve = None
    try:
        import DaVinciResolveScript
    except BaseException as e:
        # Resolve's module may end the interpreter when its library is missing.
        if isinstance(e, KeyboardInterrupt):
            raise
        raise Refused("Resolve's scripting module wasn't found (%s). Is DaVinci Resolve installed?" % e)
    app = DaVinciResolveScript.scriptapp("Resolve")
    if not app:
        raise Refused(SCRIPTING_OFF)
    _resolve = app
    return app


def current_project(resolve):
    project = resolve.GetProjectManager().GetCurrentProject()
    if not project:
        raise Refused("No project is open in Resolve.")
    return project


def text_field(request, key, required=True):
    value = request.get(key)
    if value is None:
        if required:
            raise Refused("missing field `%s`" % key)
        return ""
    if not isinstance(value, str):
        raise Refused("field `%s` must be text" % key)
    return value


def text(value):
    return "" if value is None else str(value)


def frame_rate(timeline):
    # Resolve gives the rate as text ("24", "29.97"); anything after the number is ignored.
    words = text(timeline.GetSetting("timelineFrameRate")).split()
    if not words:
        return None
    fps = float(words[0])
    if not math.isfinite(fps) or fps <= 0:
        raise Refused("Resolve gave the frame rate %s" % words[0])
    return fps


def timecode_frames(timecode, fps):
    # Drop-frame timecode (";") at 29.97 and 59.94 skips 2 or 4 frame numbers at the start
    # of every minute except each tenth, so those numbers are taken out again.
    hours, minutes, seconds, frames = (int(part) for part in timecode.replace(";", ":").split(":"))
    rate = int(fps + 0.5)
    total_minutes = hours * 60 + minutes
    count = (total_minutes * 60 + seconds) * rate + frames
    if ";" in timecode and rate in (30, 60) and abs(fps - rate) > 0.001:
        count -= (rate // 15) * (total_minutes - total_minutes // 10)
    return count


def status(request):
    resolve = connect()
    project = current_project(resolve)
    timeline = project.GetCurrentTimeline()
    answer = {
        "ok": True,
        "product": text(resolve.GetProductName()),
        "version": text(resolve.GetVersionString()),
        "page": text(resolve.GetCurrentPage()),
        "project": text(project.GetName()),
        "timeline": "",
        "audioTracks": None,
        "fps": None,
    }
    if timeline:
        answer["timeline"] = text(timeline.GetName())
        answer["audioTracks"] = timeline.GetTrackCount("audio")
        try:
            answer["fps"] = frame_rate(timeline)
        except Exception:
            answer["fps"] = None
    return answer


def save(request):
    if connect().GetProjectManager().SaveProject():
        return {"ok": True, "message": "Saved."}
    return {"ok": False, "message": "Resolve couldn't save the project."}


def export(request):
    path = text_field(request, "path")
    resolve = connect()
    project = current_project(resolve)
    manager = resolve.GetProjectManager()
    manager.SaveProject()
    if manager.ExportProject(project.GetName(), path, False):
        return {"ok": True, "message": "Exported."}
    return {"ok": False, "message": "Resolve couldn't export the project file."}


def create(request):
    name = text_field(request, "name")
    path = text_field(request, "path")
    manager = connect().GetProjectManager()
    if not manager.CreateProject(name):
        return {"ok": False, "message": "Resolve couldn't create a project called %s (is the name taken?)." % name}
    if manager.ExportProject(name, path, False):
        return {"ok": True, "message": "Created in Resolve."}
    return {"ok": False, "message": "Created in Resolve, but the .drp couldn't be saved."}


def marker(request):
    name = text_field(request, "name", required=False) or "Note"
    timeline = current_project(connect()).GetCurrentTimeline()
    if not timeline:
        return {"ok": False, "message": "Open a timeline first."}
    fps = frame_rate(timeline) or 24.0
    frame = timecode_frames(text(timeline.GetCurrentTimecode()), fps) - int(timeline.GetStartFrame())
    if timeline.AddMarker(max(frame, 0), "Blue", name, "Added from Vellora", 1):
        return {"ok": True, "message": "Marker added."}
    return {"ok": False, "message": "Resolve couldn't add a marker there (is one already at the playhead?)."}


def import_media(request):
    path = text_field(request, "path")
    items = current_project(connect()).GetMediaPool().ImportMedia([path])
    if items:
        return {"ok": True, "message": "Imported to the media pool."}
    return {"ok": False, "message": "Resolve couldn't import that file."}


HANDLERS = {
    "status": status,
    "save": save,
    "export": export,
    "create": create,
    "marker": marker,
    "import": import_media,
}


def answer(line):
    request = None
    try:
        request = json.loads(line)
        if not isinstance(request, dict):
            raise Refused("a request must be a JSON object")
        handler = HANDLERS.get(request.get("cmd"))
        reply = handler(request) if handler else {"ok": False, "message": "Unknown command"}
    except Exception as e:
        reply = {"ok": False, "message": str(e), "error": True}
    reply["id"] = request.get("id") if isinstance(request, dict) else None
    return reply


def main():
    out = sys.stdout
    # Whatever Resolve's module prints must not end up among the answers.
    sys.stdout = sys.stderr
    while True:
        raw = sys.stdin.buffer.readline()
        if not raw:
            break
        line = raw.decode("utf-8", "replace").strip()
        if not line:
            continue
        out.write(json.dumps(answer(line)) + "\n")
        out.flush()


main()
