-- Headless Ardour session (run by ardour7-lua) that loads the Rindle Tamsel VST3 on an audio bus,
-- feeds it the dummy backend's sine, and measures the bus level before and after setting the
-- plug-in's output trim. Results are printed as "RINDLE <key> <values...>" lines for the test.
--
-- arg[1]: folder holding the .vst3 bundle (the VST3 search path)
-- arg[2]: session folder to create (must not exist)
-- arg[3]: normalised value for the output trim

local bundle_dir = assert(arg[1], "missing VST3 folder argument")
local session_dir = assert(arg[2], "missing session folder argument")
local trim_value = tonumber(arg[3] or "") or (30 / 72)

local function report(...)
  local parts = { "RINDLE" }
  for _, v in ipairs({ ... }) do parts[#parts + 1] = tostring(v) end
  print(table.concat(parts, " "))
end

-- Ardour only lists VST3 plug-ins that ardour-vst3-scanner has put into its cache and that
-- lie on the configured VST3 path.
ARDOUR.config():set_plugin_path_vst3(bundle_dir)

-- The dummy backend's "Sine Wave" device feeds a steady sine into every capture port.
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:set_device_name("Sine Wave") == 0, "dummy device not available")

local session = create_session(session_dir, "rindle", 48000)
assert(session, "session not created")
report("session", session:nominal_sample_rate())

local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.VST3 and p.name == "Rindle Tamsel" then info = p end
end
assert(info, "Rindle Tamsel not among Ardour's VST3 plug-ins (scanned? path set?)")
report("found", info.unique_id, info.creator)

-- A stereo audio bus whose inputs take the first two capture ports.
local routes = session:new_audio_route(2, 2, nil, 1, "Rindle", ARDOUR.PresentationInfo.Flag.AudioBus,
                                       ARDOUR.PresentationInfo.max_order)
local bus = routes:front()
assert(bus, "bus not created")
local captures = C.StringVector()
AudioEngine:get_physical_inputs(ARDOUR.DataType("audio"), captures, 0, 0)
local connected = 0
for name in captures:iter() do
  if connected < 2 then
    assert(bus:input():audio(connected):connect(name) == 0, "cannot connect " .. name)
    connected = connected + 1
  end
end
assert(connected == 2, "fewer than two capture ports")

local proc = ARDOUR.LuaAPI.new_plugin(session, info.unique_id, ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "the plug-in did not load")
assert(bus:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in could not be added to the bus")
local plugin = proc:to_insert():plugin(0)
report("loaded", plugin:parameter_count(), plugin:maker(), plugin:name())

local trim_index = nil
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_label(i) == "Output Trim" then trim_index = i end
end
assert(trim_index, "no Output Trim parameter")

local meter = bus:peak_meter()
local function level()
  return meter:meter_level(0, ARDOUR.MeterType.MeterPeak), meter:meter_level(1, ARDOUR.MeterType.MeterPeak)
end

-- The meter falls back at a rate counted in processed cycles, so on a loaded machine it takes
-- longer in wall-clock time: read until two readings half a second apart agree.
local function settled_level(min_wait)
  sleep(min_wait)
  local l, r = level()
  for _ = 1, 40 do
    sleep(0.5)
    local l2, r2 = level()
    if math.abs(l2 - l) < 0.02 and math.abs(r2 - r) < 0.02 then return l2, r2 end
    l, r = l2, r2
  end
  return l, r
end

local l0, r0 = settled_level(1.0)
report("level_before", l0, r0)

assert(ARDOUR.LuaAPI.set_processor_param(proc, trim_index, trim_value), "setting the output trim failed")
local readback = ARDOUR.LuaAPI.get_processor_param(proc, trim_index)
report("trim_set", trim_index, trim_value, readback)

local l1, r1 = settled_level(1.0)
report("level_after", l1, r1)
report("active", proc:active() and 1 or 0)

session:close()
report("ok")
