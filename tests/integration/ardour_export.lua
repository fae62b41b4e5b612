-- Headless Ardour session (run by ardour7-lua) that exports an automated Rindle Tamsel several
-- times. A test tone computed from the transport position (ardour_test_tone.lua) feeds the
-- plug-in on a bus, so every export hears the same input; one plug-in parameter is automated to
-- change during the export. Results are printed as "RINDLE <key> <values...>" lines.
--
-- arg[1]: folder holding the .vst3 bundle (the VST3 search path)
-- arg[2]: session folder to create (must not exist)
-- arg[3]: export folder
-- arg[4]: label of the parameter to automate (e.g. "EQ Version")
-- arg[5]: automation points "seconds=normalised,...", e.g. "0=0.667,0.5=0.333"
-- arg[6]: number of exports
-- arg[7]: export length in seconds
-- arg[8]: where the playhead waits before the first export, in seconds
local bundle_dir = assert(arg[1], "missing VST3 folder argument")
local session_dir = assert(arg[2], "missing session folder argument")
local export_dir = assert(arg[3], "missing export folder argument")
local label = assert(arg[4], "missing parameter label")
local points = assert(arg[5], "missing automation points")
local exports = tonumber(arg[6] or "") or 2
local seconds = tonumber(arg[7] or "") or 1.0
local park = tonumber(arg[8] or "") or 0

local function report(...)
  local parts = { "RINDLE" }
  for _, v in ipairs({ ... }) do parts[#parts + 1] = tostring(v) end
  print(table.concat(parts, " "))
end

ARDOUR.config():set_plugin_path_vst3(bundle_dir)
-- No pre-roll: the export's first cycle is the first the plug-in processes for it, so whatever
-- the plug-in does at the start of a render is in the file.
ARDOUR.config():set_export_preroll(0)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:set_device_name("Silence") == 0, "dummy device not available")

local session = create_session(session_dir, "rindle", 48000)
assert(session, "session not created")
local rate = session:nominal_sample_rate()

local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.VST3 and p.name == "Rindle Tamsel" then info = p end
end
assert(info, "Rindle Tamsel not among Ardour's VST3 plug-ins")

local routes = session:new_audio_route(2, 2, nil, 1, "Rindle", ARDOUR.PresentationInfo.Flag.AudioBus,
                                       ARDOUR.PresentationInfo.max_order)
local bus = routes:front()
assert(bus, "bus not created")

local tone = ARDOUR.LuaAPI.new_luaproc(session, "Rindle Test Tone")
assert(not tone:isnil(), "the test tone generator did not load")
assert(bus:add_processor_by_index(tone, 0, nil, true) == 0, "the generator could not be added")

local proc = ARDOUR.LuaAPI.new_plugin(session, info.unique_id, ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "the plug-in did not load")
assert(bus:add_processor_by_index(proc, 1, nil, true) == 0, "the plug-in could not be added")
local plugin = proc:to_insert():plugin(0)

local index = nil
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_label(i) == label then index = i end
end
assert(index, "no parameter labelled " .. label)

local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(proc, index)
assert(not al:isnil(), "no automation list")
for t, v in string.gmatch(points, "([%d%.]+)=([%d%.]+)") do
  cl:add(Temporal.timepos_t(math.floor(tonumber(t) * rate + 0.5)), pd.lower + tonumber(v) * (pd.upper - pd.lower),
         false, false)
end
local ac = proc:to_automatable():automation_control(
  Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, index), false)
assert(not ac:isnil(), "no automation control")
ac:set_automation_state(ARDOUR.AutoState.Play)
report("automated", index, al:size())

-- The playhead waits elsewhere (the automation there holds another value), as a session is
-- rarely left at the start of the range it exports.
if park > 0 then
  session:request_locate(math.floor(park * rate + 0.5), false, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  sleep(1.0)
end
report("playhead", session:transport_sample())

local len = math.floor(seconds * rate + 0.5)
for n = 1, exports do
  local e = session:simple_export()
  e:set_folder(export_dir)
  e:set_name("export" .. n)
  e:set_range(0, len)
  assert(e:set_preset("7a3c1c4e-52a1-4d8e-9b0a-2d5c6f3e9a01"), "the float WAV export preset was not found")
  assert(e:run_export(), "export " .. n .. " failed")
  report("export", n, ARDOUR.LuaAPI.build_filename(export_dir, "export" .. n .. ".wav"))
end

session:close()
report("ok")
