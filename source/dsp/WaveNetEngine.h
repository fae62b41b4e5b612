#pragma once

// The neural engine interface of the non-linear input stage.
//
// The processor owns its engines through this interface, creates them only with
// WaveNetEngine::create, loads each from an embedded model text and drives them on the audio
// thread. The interface also carries the operations of a GPU backend; no GPU backend exists in
// this build, every engine runs on the CPU and keeps the neutral base behaviour of those
// operations, and the availability query answers false.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Flat description of a loaded FiLM WaveNet, filled by WaveNetCPU::exportForGpu. Offsets count
// floats from the start of the flat weight array exported alongside.
struct RindleWnGeom
{
    int32_t channels = 0;
    int32_t layers = 0;
    int32_t skip = 0;
    int32_t fixedOne = 0; // always 1 in an exported record
    float normFactor = 0.0f;
    float invNormFactor = 0.0f;
    float outputGain = 0.0f;
    int32_t inputWeightOffset = 0;
    int32_t inputBiasOffset = 0;
    int32_t outputWeightOffset = 0;
    int32_t outputBiasOffset = 0;
    int32_t filmWeightOffset = 0;
    int32_t filmBiasOffset = 0;
    int32_t layerWeightOffsets[16] {};
    int32_t layerBiasOffsets[16] {};
    int32_t dilations[16] {};
    int32_t total = 0;
};

namespace rindle
{

// Statistics record of a GPU engine. The processor combines the records of its engines field by
// field (sum or maximum as noted); CPU engines report all fields zero.
struct GpuStats
{
    double encodeSeconds = 0.0;    // summed across engines
    double encodeSecondsMax = 0.0; // largest kept
    double gpuSeconds = 0.0;       // summed
    double gpuSecondsMax = 0.0;    // largest kept
    int64_t frames = 0;            // largest kept; an engine with 0 frames is left out
    int32_t inFlightMax = 0;       // largest kept
    int32_t fenceTimeouts = 0;     // not combined
    bool deviceLost = false;       // not combined
};

// Description of the GPU device, printed by the diagnostic log's header; all zero here.
struct RindleMetalInfo
{
    bool present = false;
    std::string name;
    std::string family;
    uint64_t memoryBytes = 0;
    bool unifiedMemory = false;
    bool lowPower = false;
    bool removable = false;
    int32_t deviceCount = 0;
};

class WaveNetEngine
{
public:
    // Engine kind; equals the value of the `hybridMode` parameter.
    enum Size : int
    {
        Small = 0,  // WaveNet, initially 8 channels, 10 layers (dilations 2 ... 1024), no skip sum
        Big = 1,    // WaveNet, initially 16 channels, 12 layers (dilations 2 ... 4096), skip sum
        LstmH48 = 2 // LSTM
    };

    enum Backend : int
    {
        Cpu = 0,
        Gpu = 1
    };

    virtual ~WaveNetEngine() = default;

    // A constant text naming the engine ("CPU" for WaveNet, "LSTM-CPU" for the LSTM).
    virtual const char* backendName() const = 0;
    virtual bool isGpu() const { return false; }

    // Loads a whole model document. Returns false (never throws) when the text is not a usable
    // model; the engine then keeps whatever model it had before. Message thread only.
    virtual bool loadFromJsonString (const std::string& json) = 0;

    // Sizes the work buffers for blocks of up to maxBlock samples and resets. Allocates:
    // message thread or prepareToPlay only. The processor passes its engine base rate, its
    // engine block size and 1 channel; every engine keeps state for two channels anyway.
    virtual void prepare (double sampleRate, int maxBlock, int channels) = 0;

    // Returns both channels to the state reached on endless silence. Allocation-free and cheap
    // (a few microseconds): allowed on the audio thread.
    virtual void reset() = 0;

    // Rate (Hz) at which the engine runs, for the WaveNet level follower. Audio-thread safe.
    virtual void setFilmSmoothingRate (double rate) = 0;

    // Integer ratio of the running rate to the models' 48 kHz (1, 2, 4 or 8). A change resets
    // the engine. Audio-thread safe (no allocation).
    virtual void setDilationScale (int scale) = 0;

    // Audio thread. Channel 0's state; out may be the same buffer as in. Before a successful
    // load nothing is written.
    virtual void processChannel (const float* in, float* out, int n) = 0;

    // Audio thread. Channel 0 on the left pair, channel 1 on the right pair.
    virtual void processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) = 0;

    // GPU backend operations: neutral on every engine of this build.
    virtual void setPipelineFrame (int /*frameLength*/) {}
    virtual int pipelineLatency() const { return 0; }
    virtual void warmUpGpu (int /*frames*/, const std::atomic<bool>& /*stop*/) {}
    virtual uint32_t underrunCount() const { return 0; }
    virtual GpuStats gpuStats() const { return {}; }
    virtual void resetGpuStats() {}

    // A new engine without a model: an LstmCPU for LstmH48, otherwise a WaveNetCPU of that size
    // (any other value builds the Small geometry). The backend is ignored: every engine runs on
    // the CPU. Returns null only if memory is exhausted.
    static std::unique_ptr<WaveNetEngine> create (Size size, Backend backend);

    // Whether a GPU engine can be used: never in this build.
    static bool metalAvailable() noexcept;
    static bool metalIsStub() noexcept;
};

bool rindleMetalDeviceAvailable() noexcept;
std::string rindleMetalDeviceName();
const RindleMetalInfo& rindleMetalInfo() noexcept;

} // namespace rindle
