ardour {
  ["type"] = "dsp",
  name = "Rindle Test Tone",
  category = "Utility",
  license = "MIT",
  description = [[A 1 kHz sine at -18 dBFS while the transport rolls, computed from the transport position, so that every pass over the same range carries the same samples (silence while stopped).]]
}

function dsp_ioconfig ()
  return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
  local pos = Session:transport_sample ()
  local a = outs[1]:array ()
  local b = outs[2]:array ()
  local g = 10 ^ (-18 / 20)
  if not Session:transport_rolling () then g = 0 end
  for i = 1, n_samples do
    local s = g * math.sin (2 * math.pi * 1000 * ((pos + i - 1) % rate) / rate)
    a[i] = s
    b[i] = s
  end
end
