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


def project_id(project):
    # Resolve's id for the project tells apart two projects of one name; older Resolves have none.
    try:
        return text(project.GetUniqueId())
    except Exception:
        return ""


def marker_names(timeline):
    # The names of the timeline's markers, by frame; none when Resolve gives no readable list.
    markers = timeline.GetMarkers()
    if not isinstance(markers, dict):
        return None
    names = {}
    for frame, info in markers.items():
        if isinstance(info, dict):
            names[frame] = info.get("name")
    return names


def clip_count(pool):
    # The clips of the media pool's top folder; none when Resolve gives no readable list.
    try:
        clips = pool.GetRootFolder().GetClipList()
    except Exception:
        return None
    return len(clips) if isinstance(clips, list) else None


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
        "projectId": project_id(project),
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
    # Resolve saves into its own database, where nothing can be read back: its word is all there is.
    saved = connect().GetProjectManager().SaveProject()
    if saved is True:
        return {"ok": True, "message": "Resolve reports the project saved."}
    if not saved:
        return {"ok": False, "message": "Resolve couldn't save the project."}
    return {"ok": False, "message": "Resolve gave an answer Vellora can't read, so it can't tell whether it saved."}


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
    frame = max(frame, 0)
    # Only a plain refusal ends it here; any other answer is judged by the marker list.
    if timeline.AddMarker(frame, "Blue", name, "Added from Vellora", 1) in (False, None):
        return {"ok": False, "message": "Resolve couldn't add a marker there (is one already at the playhead?)."}
    # Resolve's word alone is not the marker: only one listed at that frame with that name is.
    names = marker_names(timeline)
    if names is None:
        return {"ok": True, "message": "Sent to Resolve; it didn't list its markers to confirm it."}
    if names.get(frame) != name and names.get(float(frame)) != name:
        return {"ok": False, "message": "Resolve answered, but no marker named %s is at the playhead." % name}
    return {"ok": True, "message": "Marker added."}


def import_media(request):
    path = text_field(request, "path")
    pool = current_project(connect()).GetMediaPool()
    before = clip_count(pool)
    items = pool.ImportMedia([path])
    if items in ([], None, False):
        return {"ok": False, "message": "Resolve couldn't import that file."}
    after = clip_count(pool)
    if before is None or after is None:
        return {"ok": True, "message": "Sent to Resolve; it didn't list its media pool to confirm it."}
    if after <= before:
        return {"ok": False, "message": "Resolve answered, but its media pool holds no new clip."}
    return {"ok": True, "message": "Imported to the media pool."}


HANDLERS = {
    "status": status,
    "save": save,
    "export": export,
    "create": create,
    "marker": marker,
    "import": import_media,
}


def file_name_key(name):
    # A project's name as Vellora names its files: reserved characters dashed, ASCII case folded.
    for c in '/\\:*?"<>|':
        name = name.replace(c, "-")
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in name.strip())


def other_project(request):
    # Checked here, next to Resolve, as late as it can be: a switch of project a moment before
    # would otherwise put one project's work under another's name. The answer names the project
    # open instead; none when it is the one meant.
    meant = text_field(request, "project", required=False)
    meant_id = text_field(request, "projectId", required=False)
    if not meant and not meant_id:
        return None
    project = connect().GetProjectManager().GetCurrentProject()
    name = text(project.GetName()) if project else ""
    if not project or (meant and file_name_key(name) != file_name_key(meant)):
        return {"ok": False, "message": "Resolve has another project open.", "other": name}
    if meant_id and project_id(project) != meant_id:
        return {"ok": False, "message": "Resolve has another project open.", "other": name}
    return None


def answer(line):
    request = None
    try:
        request = json.loads(line)
        if not isinstance(request, dict):
            raise Refused("a request must be a JSON object")
        handler = HANDLERS.get(request.get("cmd"))
        reply = other_project(request) if handler else None
        if reply is None:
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
