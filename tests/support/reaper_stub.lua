-- A small stand-in for REAPER's scripting interface, enough to run the Vellora bridge script
-- under a plain Lua interpreter: a clock and defer queue, exit handlers, one project backed by
-- a real file, saves that write real .rpp files, render settings, and renders that write real
-- WAV files.
--
--   lua5.4 reaper_stub.lua CONFIG.lua
--
-- CONFIG.lua returns a table:
--   control      folder for "log.txt" (one line per effect) and the "stop" file that ends the run
--   startup      the startup script to run (REAPER's Scripts/__startup.lua)
--   loads        how many times to run it (default 1)
--   project      the project file, "" for a never-saved project, nil for none
--   dirty        unsaved changes (default false)
--   tracks       track names (default {"Track 1"}); selected: names of the selected ones
--   render       "ok" (default) or "cancel"
--   keep_current true: a save under a new name leaves the old file current (REAPER then gets
--                asked to open the new one)
--
-- How REAPER behaves is chosen per command: a file "behaviour" in the control folder, read (and
-- removed) when the bridge takes the next command, holds one of
--   do          carry it out (also when there is no file)
--   fake        REAPER's calls return success and change nothing (no file, track, marker,
--               project or render)
--   hang        the first call that acts never returns (the bridge stops answering)
--   die         the first call that acts ends REAPER at once, without its exit handlers
--   garbage     the bridge's answer is replaced by bytes that aren't an answer
--   unchecked   the answer loses the "checked" field, as from a bridge that checks nothing
--   elsewhere   the answer names /etc/hostname as the file made
--   switch:PATH REAPER switches to the project PATH just before the command runs

local config = dofile(arg[1])
local control = config.control

local function q(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function log(...)
  local f = io.open(control .. "/log.txt", "ab")
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = string.format("%q", tostring(select(i, ...))) end
  f:write(table.concat(parts, " ") .. "\n")
  f:close()
end

local clock = 0
local queue = {}
local exit_handlers = {}
local project = { path = config.project, dirty = config.dirty or false }
local tracks = config.tracks or { "Track 1" }
local selected = config.selected or {}
local ext_state = {}
local markers = 0
local render_texts = { RENDER_FILE = "/old/render/folder", RENDER_PATTERN = "old pattern", RENDER_FORMAT = "ZXZhdxAAAQ==" }
local render_numbers = { RENDER_SETTINGS = 1, RENDER_BOUNDSFLAG = 2, RENDER_SRATE = 44100, RENDER_CHANNELS = 1,
  RENDER_ADDTOPROJ = 1 }
local listings = {}
local marker_list = {}
local behaviour = "do"

local real_open = io.open
local real_rename = os.rename

-- The effect of a call under the current behaviour: true to carry it out.
local function acting(what)
  if behaviour == "hang" then
    log("hang", what)
    while true do
      local f = real_open(control .. "/stop", "rb")
      if f then
        f:close()
        os.exit(0, false)
      end
      os.execute("sleep 0.05")
    end
  end
  if behaviour == "die" then
    log("die", what)
    os.exit(9, false)
  end
  if behaviour == "fake" then
    log("fake", what)
    return false
  end
  return true
end

-- The bridge reads each command file once: the behaviour for that command starts there.
io.open = function(path, mode)
  if type(path) == "string" and path:match("[/\\]commands[/\\][^/\\]*%.cmd$") then
    local f = real_open(control .. "/behaviour", "rb")
    behaviour = "do"
    if f then
      behaviour = (f:read("a") or "do"):gsub("%s+$", "")
      f:close()
      os.remove(control .. "/behaviour")
    end
    local other = behaviour:match("^switch:(.*)$")
    if other then
      log("switched", other)
      project.path = other
      behaviour = "do"
    end
  end
  return real_open(path, mode)
end

os.rename = function(from, to)
  if type(to) == "string" and to:match("[/\\]results[/\\][^/\\]*%.json$") then
    if behaviour == "garbage" then
      local f = real_open(from, "wb")
      f:write("{\"id\": \"\xff\" ok]")
      f:close()
    elseif behaviour == "elsewhere" then
      local f = real_open(from, "rb")
      local text = f:read("a")
      f:close()
      text = text:gsub('"path":"[^"]*"', '"path":"/etc/hostname"'):gsub('"files":"[^"]*"', '"files":"/etc/hostname"')
      f = real_open(from, "wb")
      f:write(text)
      f:close()
    elseif behaviour == "unchecked" then
      local f = real_open(from, "rb")
      local text = f:read("a")
      f:close()
      text = text:gsub(',"checked":"[^"]*"', "")
      f = real_open(from, "wb")
      f:write(text)
      f:close()
    end
  end
  return real_rename(from, to)
end

local function settings_line()
  local keys = {}
  for k, v in pairs(render_texts) do keys[#keys + 1] = k .. "=" .. v end
  for k, v in pairs(render_numbers) do keys[#keys + 1] = k .. "=" .. string.format("%g", v) end
  table.sort(keys)
  return table.concat(keys, ";")
end

local function stem_of(path)
  local name = path:match("([^/]*)$")
  return name:match("^(.*)%.[^.]*$") or name
end

-- False when the file can't be written (its folder is gone): REAPER then saves nothing and
-- raises nothing in the script.
local function write_rpp(path)
  local f = io.open(path, "wb")
  if not f then return false end
  f:write('<REAPER_PROJECT 0.1 "7.0/linux-x86_64" 1700000000\n  TEMPO 120 4 4\n')
  for _, name in ipairs(tracks) do f:write('  <TRACK\n    NAME "' .. name .. '"\n  >\n') end
  f:write(">\n")
  f:close()
  return true
end

local function write_wav(path, rate, seconds)
  local frames = math.floor(rate * seconds)
  local parts = {}
  for i = 0, frames - 1 do
    local fade = math.min(1, i / (rate * 0.1))
    local s = math.floor(math.sin(2 * math.pi * 997 * i / rate) * 0.25 * 8388607 * fade)
    local b = string.pack("<i3", s)
    parts[#parts + 1] = b .. b
  end
  local data = table.concat(parts)
  local f = io.open(path, "wb")
  f:write("RIFF", string.pack("<I4", 36 + #data), "WAVE", "fmt ",
    string.pack("<I4I2I2I4I4I2I2", 16, 1, 2, rate, rate * 6, 6, 24), "data", string.pack("<I4", #data), data)
  f:close()
end

local PROJ = {}

reaper = {}
function reaper.time_precise() return clock end
function reaper.defer(fn) queue[#queue + 1] = fn end
function reaper.atexit(fn)
  exit_handlers[#exit_handlers + 1] = fn
  log("atexit")
end
function reaper.EnumProjects(index)
  if index ~= -1 or project.path == nil then return nil end
  return PROJ, project.path
end
function reaper.GetPlayStateEx(proj) return 0 end
function reaper.GetProjectName(proj)
  return project.path and project.path:match("([^/]*)$") or ""
end
function reaper.GetSetProjectInfo(proj, key, value, set)
  if key == "PROJECT_SRATE" then return 48000 end
  if set then render_numbers[key] = value end
  return render_numbers[key] or 0
end
function reaper.GetSetProjectInfo_String(proj, key, value, set)
  if set then render_texts[key] = value end
  return true, render_texts[key] or ""
end
function reaper.GetAudioDeviceInfo(key) return true, "44100" end
function reaper.IsProjectDirty(proj) return project.dirty and 1 or 0 end
function reaper.Master_GetTempo() return 120 end
function reaper.CountTracks(proj) return #tracks end
function reaper.CountSelectedTracks(proj) return #selected end
function reaper.GetCursorPositionEx(proj) return 12.5 end
function reaper.RecursiveCreateDirectory(path, ignored)
  os.execute("mkdir -p " .. q(path))
  return 1
end
function reaper.EnumerateFiles(path, index)
  if index < 0 then
    local names = {}
    local p = io.popen("find " .. q(path) .. " -mindepth 1 -maxdepth 1 -type f -printf '%f\\n' 2>/dev/null")
    for line in p:lines() do names[#names + 1] = line end
    p:close()
    listings[path] = names
    return nil
  end
  local names = listings[path] or {}
  return names[index + 1]
end
function reaper.SetProjExtState(proj, section, key, value)
  ext_state[section .. "/" .. key] = value
  log("extstate", section, key, value)
  return 1
end
function reaper.Main_SaveProjectEx(proj, path, options)
  if not acting("save as") then return end
  if not write_rpp(path) then
    log("save failed", path)
    return
  end
  log("saved", path)
  if not config.keep_current then project.path = path end
  project.dirty = false
end
-- A project that has no file yet gets the save dialog, here cancelled at once.
function reaper.Main_SaveProject(proj, force)
  if not acting("save") then return end
  if not project.path or project.path == "" or not write_rpp(project.path) then
    log("save failed", project.path or "")
    return
  end
  log("save", project.path)
  project.dirty = false
end
function reaper.Main_openProject(name)
  if not acting("open") then return end
  log("open", name)
  project.path = name:gsub("^noprompt:", "")
  project.dirty = false
end
function reaper.InsertMedia(path, mode)
  if not acting("insert") then return 1 end
  log("insert", path, mode)
  local f = real_open(path, "rb")
  if not f then return 0 end
  f:close()
  tracks[#tracks + 1] = stem_of(path)
  return 1
end
function reaper.AddProjectMarker2(proj, region, position, region_end, name, want, colour)
  markers = markers + 1
  if not acting("marker") then return markers end
  log("marker", name, position)
  marker_list[#marker_list + 1] = { name = name, position = position }
  return markers
end
function reaper.CountProjectMarkers(proj)
  return #marker_list, #marker_list, 0
end
function reaper.EnumProjectMarkers3(proj, index)
  local m = marker_list[index + 1]
  if not m then return 0 end
  return index + 1, false, m.position, 0, m.name, index + 1, 0
end
function reaper.Main_OnCommand(command, flag)
  log("command", command, settings_line())
  if command ~= 42230 or config.render == "cancel" then return end
  if not acting("render") then return end
  local dir = render_texts.RENDER_FILE
  local pattern = render_texts.RENDER_PATTERN:gsub("%$project", stem_of(project.path))
  local rate = render_numbers.RENDER_SRATE
  if rate == 0 then rate = 48000 end
  if render_numbers.RENDER_SETTINGS == 2 then
    for _, name in ipairs(selected) do
      write_wav(dir .. "/" .. pattern:gsub("%$track", name) .. ".wav", rate, 3)
    end
  else
    write_wav(dir .. "/" .. pattern .. ".wav", rate, 3)
  end
end

log("settings", settings_line())
for _ = 1, config.loads or 1 do dofile(config.startup) end

local function stopped()
  local f = io.open(control .. "/stop", "rb")
  if f then f:close() return true end
  return false
end

local deadline = os.time() + (config.limit or 120)
while not stopped() and os.time() < deadline do
  local run = queue
  queue = {}
  for _, fn in ipairs(run) do fn() end
  os.execute("sleep 0.05")
  clock = clock + 0.05
end
for _, fn in ipairs(exit_handlers) do fn() end
log("settings", settings_line())
log("exit")
