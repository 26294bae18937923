-- Vellora bridge for REAPER.
-- Installed by Vellora and loaded from REAPER's __startup.lua. It keeps the status file of the
-- bridge folder current and carries out the commands Vellora drops into it. It talks to
-- nothing but the files of that one folder.

local BRIDGE_DIR = [[{{BRIDGE_DIR}}]]
local BRIDGE_VERSION = "2"
local SEP = package.config:sub(1, 1)
local STATUS = BRIDGE_DIR .. SEP .. "status.json"
local CMD_DIR = BRIDGE_DIR .. SEP .. "commands"
local RES_DIR = BRIDGE_DIR .. SEP .. "results"

-- REAPER's render-format settings for WAV by bit depth: "evaw", the depth, 0, 1 in Base64.
local WAV_FORMATS = {
  ["16"] = "ZXZhdxAAAQ==",
  ["24"] = "ZXZhdxgAAQ==",
  ["32"] = "ZXZhdyAAAQ==",
}

-- One bridge per REAPER: a second load (the startup hook run twice) does nothing.
if VELLORA_BRIDGE_RUNNING then return end
VELLORA_BRIDGE_RUNNING = true

local last_status = 0
local last_cmd = 0

-- REAPER's own process, where the system tells it: Vellora stops waiting for an answer as soon
-- as that process is gone, even while a render keeps this script from rewriting the status.
local function own_process()
  local f = io.open("/proc/self/stat", "rb")
  if not f then return nil, nil end
  local text = f:read("l") or ""
  f:close()
  local pid = text:match("^(%d+) ")
  local rest = text:match("%)%s(.*)$")
  if not pid or not rest then return nil, nil end
  local fields = {}
  for field in rest:gmatch("%S+") do fields[#fields + 1] = field end
  -- The start time is the 22nd field; "rest" begins at the 3rd.
  return pid, fields[20]
end
local PID, STARTED = own_process()

-- REAPER hands on names and paths as the file system has them: bytes that aren't UTF-8 (a
-- project named in Latin-1) become U+FFFD, as Vellora writes such paths, so the status still reads.
local function valid_utf8(text)
  if utf8.len(text) then return text end
  local parts, at = {}, 1
  while at <= #text do
    local whole, bad = utf8.len(text, at)
    if whole then
      parts[#parts + 1] = text:sub(at)
      break
    end
    parts[#parts + 1] = text:sub(at, bad - 1) .. "\u{FFFD}"
    at = bad + 1
  end
  return table.concat(parts)
end

local function jstr(value)
  if value == nil then value = "" end
  local text = valid_utf8(tostring(value))
  text = text:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. text .. '"'
end

local function jnum(value)
  if value == nil or value ~= value or value == math.huge or value == -math.huge then return "null" end
  return string.format("%.6g", value)
end

local function jint(value)
  return string.format("%d", math.floor(value))
end

-- Written whole under a temporary name and renamed over the target, so a reader never sees
-- half a file and the target never goes missing. Only where renaming over an existing file is
-- refused is the old one removed first.
local function write_atomic(path, text)
  local tmp = path .. ".tmp"
  local f = io.open(tmp, "wb")
  if not f then return end
  f:write(text)
  f:close()
  if not os.rename(tmp, path) then
    os.remove(path)
    os.rename(tmp, path)
  end
end

-- File names of a folder, read afresh.
local function list_files(dir)
  local names = {}
  reaper.EnumerateFiles(dir, -1)
  local i = 0
  while true do
    local name = reaper.EnumerateFiles(dir, i)
    if not name then break end
    names[#names + 1] = name
    i = i + 1
  end
  return names
end

local function project_file()
  local proj, file = reaper.EnumProjects(-1)
  return proj, file or ""
end

local SAVE_ONCE_FIRST = "Save the project once in REAPER first."

-- REAPER reports nothing back from a save: only the file on disk tells that one was made.
local function file_exists(path)
  local f = io.open(path, "rb")
  if not f then return false end
  f:close()
  return true
end

local function status_json(busy)
  local proj, file = project_file()
  local now = os.time()
  local head = '{"bridge":' .. jstr(BRIDGE_VERSION) .. ',"time":' .. jint(now)
  if PID then head = head .. ',"pid":' .. PID end
  if PID and STARTED then head = head .. ',"started":' .. STARTED end
  if busy then head = head .. ',"busy":' .. jstr(busy) end
  if not proj then return head .. ',"project":null}' end
  local play_state = math.floor(reaper.GetPlayStateEx(proj) or 0)
  local name = reaper.GetProjectName(proj)
  local rate = reaper.GetSetProjectInfo(proj, "PROJECT_SRATE", 0, false)
  if not rate or rate == 0 then
    local ok, device_rate = reaper.GetAudioDeviceInfo("SRATE")
    rate = ok and tonumber(device_rate) or 0
  end
  return head .. ',"project":{' ..
    '"name":' .. jstr(name) ..
    ',"path":' .. jstr(file) ..
    ',"dirty":' .. (reaper.IsProjectDirty(proj) == 1 and "true" or "false") ..
    ',"playState":' .. jint(play_state) ..
    ',"playing":' .. ((play_state & 1) ~= 0 and "true" or "false") ..
    ',"recording":' .. ((play_state & 4) ~= 0 and "true" or "false") ..
    ',"tempo":' .. jnum(reaper.Master_GetTempo()) ..
    ',"sampleRate":' .. jnum(rate) ..
    ',"tracks":' .. jint(reaper.CountTracks(proj)) ..
    ',"cursor":' .. jnum(reaper.GetCursorPositionEx(proj)) ..
    '}}'
end

-- A stem's base and version: "Low Tide_v012" gives "Low Tide" and 12.
local function split_version(stem)
  local base, digits = stem:match("^(.-)[ _%-%.]+[vV](%d+)$")
  if base and base ~= "" then return base, tonumber(digits) end
  return stem, nil
end

-- The project Vellora means travels with every command as "expect"; REAPER may have switched
-- to another one a moment before, so it is compared with the one open now, before acting. The
-- answer names the project it checked, so Vellora can tell this script from one that checks
-- nothing.
local function expected_project(args)
  local proj, file = project_file()
  if args.expect and args.expect ~= "" and file ~= args.expect then
    local shown = file ~= "" and file:match("([^/\\]*)$") or "no project"
    return nil, "REAPER has " .. shown .. " open now, not " .. args.expect:match("([^/\\]*)$") .. ".",
      { open = file }
  end
  if not proj then return nil, nil end
  return proj, file
end

local ACTIONS = {}

ACTIONS.save_version = function(args)
  local proj, file, refused = expected_project(args)
  if not proj then return false, file or SAVE_ONCE_FIRST, refused end
  if file == "" then return false, SAVE_ONCE_FIRST end
  local dir, name = file:match("^(.*)[/\\]([^/\\]*)$")
  if not dir then dir, name = "", file end
  local stem, ext = name:match("^(.*)%.([^%.]*)$")
  if not stem then stem, ext = name, "rpp" end
  local base, own = split_version(stem)
  local highest = own or 0
  local wanted = base:lower()
  for _, entry in ipairs(list_files(dir)) do
    if entry:lower():sub(-4) == ".rpp" then
      local other, version = split_version(entry:sub(1, -5))
      if version and other:lower() == wanted and version > highest then highest = version end
    end
  end
  local version = highest + 1
  local new_name = string.format("%s_v%03d", base, version)
  local new_path = string.format("%s_v%03d.%s", base, version, ext)
  if dir ~= "" then new_path = dir .. SEP .. new_path end
  -- Vellora keeps paths as UTF-8 text: a version whose path isn't would be catalogued under a
  -- name that doesn't exist on disk, so none is made.
  if not utf8.len(new_path) then
    return false, "The path of " .. file .. " isn't valid UTF-8 text, so Vellora couldn't keep track of a " ..
      "new version. Save the project under another name in REAPER first."
  end
  local note_key = string.format("note_v%03d", version)
  local noted = args.note and args.note ~= ""
  if noted then reaper.SetProjExtState(proj, "Vellora", note_key, args.note) end
  reaper.Main_SaveProjectEx(proj, new_path, 0)
  if not file_exists(new_path) then
    -- The note belongs to a version that wasn't made.
    if noted then reaper.SetProjExtState(proj, "Vellora", note_key, "") end
    return false, "REAPER didn't save " .. new_path
  end
  local reopened = "no"
  local _, now_file = project_file()
  if now_file:lower() ~= new_path:lower() then
    reaper.Main_openProject("noprompt:" .. new_path)
    reopened = "yes"
  end
  return true, "Saved " .. new_name,
    { path = new_path, version = version, reopened = reopened, checked = file }
end

-- The answers below say what REAPER's lists show afterwards, not what its calls returned.
ACTIONS.insert_media = function(args)
  if not args.path or args.path == "" then return false, "No file given." end
  local proj, file, refused = expected_project(args)
  if not proj then return false, file or "REAPER has no project open.", refused end
  local before = reaper.CountTracks(proj)
  local result = reaper.InsertMedia(args.path, 1)
  if not result or result == 0 then return false, "REAPER could not import that file." end
  if reaper.CountTracks(proj) <= before then
    return false, "REAPER didn't add a track for that file.", { checked = file }
  end
  return true, "Added to a new track.", { checked = file }
end

local function marker_named(proj, name, position)
  local _, markers, regions = reaper.CountProjectMarkers(proj)
  for i = 0, (markers or 0) + (regions or 0) - 1 do
    local found, region, at, _, named = reaper.EnumProjectMarkers3(proj, i)
    if found and found ~= 0 and not region and named == name and math.abs((at or -1) - position) < 0.001 then
      return true
    end
  end
  return false
end

ACTIONS.add_marker = function(args)
  local proj, file, refused = expected_project(args)
  if not proj then return false, file or "REAPER has no project open.", refused end
  local position = reaper.GetCursorPositionEx(proj)
  local name = args.name
  if name == nil then name = "Note" end
  local _, before = reaper.CountProjectMarkers(proj)
  local index = reaper.AddProjectMarker2(proj, false, position, 0, name, -1, 0)
  if not index or index < 0 then return false, "Could not add a marker." end
  local _, after = reaper.CountProjectMarkers(proj)
  if (after or 0) <= (before or 0) or not marker_named(proj, name, position) then
    return false, "REAPER didn't add the marker.", { checked = file }
  end
  return true, "Marker added.", { position = position, checked = file }
end

ACTIONS.save = function(args)
  -- A project never saved would get REAPER's modal save dialog, which holds this script until
  -- someone closes it.
  local proj, file, refused = expected_project(args)
  if not proj then return false, file or SAVE_ONCE_FIRST, refused end
  if file == "" then return false, SAVE_ONCE_FIRST end
  reaper.Main_SaveProject(proj, false)
  if not file_exists(file) then return false, "REAPER didn't save " .. file end
  -- Whether the file was written this time, Vellora tells from its stamp.
  return true, "Saved.", { checked = file }
end

ACTIONS.open_project = function(args)
  if not args.path or args.path == "" then return false, "No project given." end
  reaper.Main_openProject(args.path)
  local _, file = project_file()
  local wanted = args.path:gsub("^noprompt:", "")
  if file ~= wanted then
    return false, "REAPER didn't open " .. wanted .. ".", { open = file }
  end
  return true, "Opened.", { checked = file }
end

local RENDER_TEXTS = { "RENDER_FILE", "RENDER_PATTERN", "RENDER_FORMAT" }
local RENDER_NUMBERS = { "RENDER_SETTINGS", "RENDER_BOUNDSFLAG", "RENDER_SRATE", "RENDER_CHANNELS", "RENDER_ADDTOPROJ" }

ACTIONS.render = function(args)
  local proj, file, refused = expected_project(args)
  if not proj then return false, file or SAVE_ONCE_FIRST, refused end
  if file == "" then return false, SAVE_ONCE_FIRST end
  local dir = args.dir
  if not dir or dir == "" then return false, "No folder given." end
  reaper.RecursiveCreateDirectory(dir, 0)
  local stems = args.stems == "yes"
  if stems and reaper.CountSelectedTracks(proj) == 0 then
    return false, "Select the tracks to render as stems in REAPER first."
  end

  local saved_texts, saved_numbers = {}, {}
  for _, key in ipairs(RENDER_TEXTS) do
    local _, value = reaper.GetSetProjectInfo_String(proj, key, "", false)
    saved_texts[key] = value
  end
  for _, key in ipairs(RENDER_NUMBERS) do
    saved_numbers[key] = reaper.GetSetProjectInfo(proj, key, 0, false)
  end
  local before = {}
  for _, name in ipairs(list_files(dir)) do before[name] = true end

  -- The user's render settings come back whatever happens during the render.
  local rendered, failure = pcall(function()
    local pattern = args.name
    if not pattern or pattern == "" then pattern = "$project" end
    if stems then pattern = pattern .. " - $track" end
    reaper.GetSetProjectInfo_String(proj, "RENDER_FILE", dir, true)
    reaper.GetSetProjectInfo_String(proj, "RENDER_PATTERN", pattern, true)
    reaper.GetSetProjectInfo_String(proj, "RENDER_FORMAT", WAV_FORMATS[args.bits or "24"] or WAV_FORMATS["24"], true)
    reaper.GetSetProjectInfo(proj, "RENDER_SETTINGS", stems and 2 or 0, true)
    reaper.GetSetProjectInfo(proj, "RENDER_BOUNDSFLAG", 1, true)
    reaper.GetSetProjectInfo(proj, "RENDER_SRATE", tonumber(args.rate) or 0, true)
    reaper.GetSetProjectInfo(proj, "RENDER_CHANNELS", 2, true)
    reaper.GetSetProjectInfo(proj, "RENDER_ADDTOPROJ", 0, true)
    -- REAPER runs no deferred script while it renders, so the status says why it stops moving.
    write_atomic(STATUS, status_json("render"))
    -- File: Render project, using the most recent render settings, auto-close.
    reaper.Main_OnCommand(42230, 0)
  end)
  for _, key in ipairs(RENDER_TEXTS) do
    reaper.GetSetProjectInfo_String(proj, key, saved_texts[key] or "", true)
  end
  for _, key in ipairs(RENDER_NUMBERS) do
    reaper.GetSetProjectInfo(proj, key, saved_numbers[key] or 0, true)
  end
  if not rendered then error(failure, 0) end

  local files = {}
  for _, name in ipairs(list_files(dir)) do
    if not before[name] and name:lower():sub(-4) == ".wav" then files[#files + 1] = dir .. SEP .. name end
  end
  if #files == 0 then return false, "REAPER didn't render any files (was the render cancelled?)." end
  return true, string.format("Rendered %d file%s", #files, #files == 1 and "" or "s"),
    { files = table.concat(files, "\n"), checked = file }
end

ACTIONS.ping = function(args)
  return true, "pong"
end

local function write_result(id, ok, message, extra)
  local parts = { '{"id":', jstr(id), ',"ok":', ok and "true" or "false", ',"message":', jstr(message) }
  for key, value in pairs(extra or {}) do
    parts[#parts + 1] = "," .. jstr(key) .. ":" .. (type(value) == "number" and jnum(value) or jstr(value))
  end
  parts[#parts + 1] = "}"
  write_atomic(RES_DIR .. SEP .. id .. ".json", table.concat(parts))
end

-- The lines "name=value" of a command file; a backslash and "n" is a line feed, a backslash
-- and any other character that character; the last line of a name wins.
local function read_command(path)
  local f = io.open(path, "rb")
  if not f then
    os.remove(path)
    return nil
  end
  local text = f:read("a") or ""
  f:close()
  os.remove(path)
  local args = {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    local name, value = line:match("^([A-Za-z0-9_]+)=(.*)$")
    if name then
      args[name] = value:gsub("\\(.)", function(c) return c == "n" and "\n" or c end)
    end
  end
  return args
end

local function handle_commands()
  local batch = {}
  for _, name in ipairs(list_files(CMD_DIR)) do
    if name:sub(-4) == ".cmd" then batch[#batch + 1] = name end
  end
  for _, name in ipairs(batch) do
    local id = name:sub(1, -5)
    local args = read_command(CMD_DIR .. SEP .. name)
    if args then
      local action = ACTIONS[args.action]
      if not action then
        write_result(id, false, "Unknown action " .. tostring(args.action))
      else
        local ran, ok, message, extra = pcall(action, args)
        -- The status shows what the action left open before Vellora reads the answer.
        local made, text = pcall(status_json)
        if made then write_atomic(STATUS, text) end
        if ran then
          write_result(id, ok, message, extra)
        else
          write_result(id, false, "Error: " .. tostring(ok))
        end
      end
    end
  end
end

local function loop()
  local now = reaper.time_precise()
  if now - last_cmd >= 0.25 then
    last_cmd = now
    pcall(handle_commands)
  end
  if now - last_status >= 0.5 then
    last_status = now
    local made, text = pcall(status_json)
    if made then write_atomic(STATUS, text) end
  end
  reaper.defer(loop)
end

reaper.RecursiveCreateDirectory(CMD_DIR, 0)
reaper.RecursiveCreateDirectory(RES_DIR, 0)
reaper.atexit(function()
  write_atomic(STATUS, '{"bridge":' .. jstr(BRIDGE_VERSION) .. ',"time":' .. jint(os.time()) ..
    ',"project":null,"stopped":true}')
end)
loop()
