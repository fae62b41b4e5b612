#pragma once

// WaveNet engine on the CPU: a stack of dilated two-tap causal convolutions with residual
// connections, each layer modulated from the input level (FiLM format) or gated (tanh x sigmoid
// with a residual projection), a linear head, and the dry input added back.
//
// Layout for speed: weights are re-laid once at load (channels zero-padded to 8 or 16 so the
// kernels always work on whole vectors); per-sample work runs in planar tiles of kTile samples
// through all layers at once, so the working set stays in the first-level cache whatever the
// block size; each layer's past inputs live in a ring buffer that holds exactly one scaled
// dilation of frames, inside a block reserved for the 8-fold rate. A reset does not rewrite the
// rings: it records the frame that endless silence leaves in each layer, and reads before the
// first real frame return that frame; so resetting costs one network pass for one sample.

#include "dsp/NnBuffer.h"
#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetEngine.h"

#include <string>
#include <vector>

namespace rindle
{

class WaveNetCPU : public WaveNetEngine
{
public:
    // Samples per tile of the layer stack (a multiple of the kernels' row quantum). Each plane of
    // a tile buffer has a prefix of kPrefix floats in front of its kTile samples, where layers
    // with a dilation shorter than the tile place their older frames (see olderTaps).
    static constexpr int kTile = 64;
    static constexpr int kPrefix = kTile;
    // One vector of unused floats after each plane: with planes of a power-of-two size, the
    // same row of every plane and of every tile buffer fell on the same level-1 cache set and
    // the same 4 KB page offset, so the layer kernels' loads and stores kept evicting and
    // falsely waiting for each other.
    static constexpr int kPlanePad = 16;
    static constexpr int kPlane = kPrefix + kTile + kPlanePad;

    // Weights of one layer as loaded (unpadded): convWeight re-laid row-major with 2 Ch rows
    // (row k * Ch + i for tap k and input channel i; tap 0 is the older frame) and one column
    // per output channel (Ch for FiLM, 2 Ch for gated); resProjWeight transposed (row = input).
    struct LayerW
    {
        std::vector<float> convWeight;
        std::vector<float> convBias;
        std::vector<float> resProjWeight;
        std::vector<float> resProjBias;
    };

    // The past layer inputs of one channel: per layer a ring of (scaled dilation) frames, planar
    // (plane c of layer l starts at ringBase[l] + c * ringCapacity[l]; the stride exceeds the
    // largest scaled dilation by one cache line).
    struct ChannelHistory
    {
        nn::FloatBuffer ring;
        std::vector<int> pos;  // per layer: index of the oldest frame, the next one replaced
        std::vector<int> fill; // per layer: frames stored since the last reset (at most the scaled dilation)
    };

    // Work buffers: planar tiles (plane stride kPlane, kTile samples each) shared by all layers,
    // and the FiLM modulation of the current batch per channel.
    struct Scratch
    {
        nn::FloatBuffer block;
        float* cur = nullptr;       // layer input
        float* next = nullptr;      // layer output
        float* old = nullptr;       // older taps when they cannot be read from the ring in place
        float* skip = nullptr;      // sum of layer activations
        float* conv = nullptr;      // gated: convolution output (2 cp planes)
        float* act = nullptr;       // gated: activations / rectified head input
        float* hidden = nullptr;    // gated: head hidden layer
        float* input[2] {};         // the tile's sanitised input per channel
        float* gammaBeta = nullptr; // [channel][layer][gamma, beta][cp]
    };

    explicit WaveNetCPU (Size size);
    ~WaveNetCPU() override;

    const char* backendName() const override { return "CPU"; }
    bool loadFromJsonString (const std::string& json) override;
    void prepare (double sampleRate, int maxBlock, int channels) override;
    void reset() override;
    void setFilmSmoothingRate (double rate) override;
    void setDilationScale (int scale) override;
    void processChannel (const float* in, float* out, int n) override;
    void processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) override;

    // Sets the geometry (channels, base dilations, skip sum). The weights no longer match
    // afterwards, so the engine counts as not loaded until the next successful load.
    void configureGeometry (int channels, const std::vector<int>& dilations, bool skipSum);

    // Loads a model held in memory; all or nothing: on failure (unusable model, memory
    // exhausted) the engine keeps its previous model and state. Message thread only.
    bool loadModel (const WaveNetModelData& model);

    // Flat export of a loaded FiLM model of at most 16 layers (for a GPU engine).
    bool exportForGpu (std::vector<float>& flat, RindleWnGeom& geometry) const;

    // Sizes histories and work buffers for the current geometry; false (buffers unchanged)
    // when memory is exhausted.
    bool allocateScratch();
    void primeSilence();

    // One pass over n samples of 1 or 2 channels.
    void processBatchBlock (int channels, const float* const* in, float* const* out, int n);

    // Samples at the model's rate (48 kHz) between two conditioning points of the FiLM layers,
    // the block the models were trained with; at a higher rate it scales with the dilations, so
    // it always spans the same time.
    static constexpr int kConditioningBlock = 256;
    int conditioningPeriod() const noexcept { return kConditioningBlock * dilationScale; }

    // The conditioning value for a follower's mean square.
    float conditioningFor (float meanSquare) const noexcept;
    // Advances the level follower of a channel over n input samples; returns the conditioning
    // value it gave before them.
    float updateFilmRms (int channel, const float* in, int n);

    // Selects a kernel variant (tests and benchmarks compare them) and re-primes.
    void useKernels (const nn::KernelTable& table);
    const nn::KernelTable& kernelTable() const noexcept { return *kern; }

    // Bytes held by weights, histories and work buffers (address space; physical memory for the
    // histories grows only with the dilation scale in use).
    size_t memoryBytes() const noexcept;

    // Runs a model over a whole buffer the way the plug-in does (prepared for blocks of `block`
    // samples, dilation scale and follower rate as given, primed), for offline use such as
    // training or checking models. Returns false when the model is not usable.
    static bool renderOffline (const WaveNetModelData& model, const float* in, float* out, int n, int dilationScale = 1,
                               double rate = 48000.0, int block = 2048);

    // ---- State (read-only outside the engine) ----
    int modelChannels = 0;
    int modelLayers = 0;
    int maxBatch = 0;
    std::vector<int> scaledDilations;
    std::vector<int> baseDilations;
    int dilationScale = 1;
    std::vector<float> inputProjWeight;
    std::vector<float> inputProjBias;
    std::vector<LayerW> layerWeights;
    std::vector<float> outProj1Weight;
    std::vector<float> outProj1Bias;
    std::vector<float> outProj2Weight;
    float outProj2Bias = 0.0f;
    bool filmModel = false;
    bool useSkip = false;
    std::vector<float> outProjWeight;
    float outProjBias = 0.0f;
    std::vector<float> filmWeight;
    std::vector<float> filmBias;
    float filmSmoothing = 0.0f;
    float filmMeanSquare[2] { 0.0f, 0.0f };
    // Samples since the last conditioning point, per channel, and samples the follower has
    // heard since the reset (counted up to one period).
    int conditioningPhase[2] { 0, 0 };
    int followerWarmup[2] { 0, 0 };
    float normFactor = 1.0f;
    float inputScale = 1.0f;
    float outputGain = 1.0f;
    ChannelHistory histories[2];
    Scratch scratch;
    bool loaded = false;
    bool priming = false;
    float silenceOffset = 0.0f;

private:
    // Weights padded to cp channels in the kernels' layouts.
    struct Packed
    {
        int cp = 8;
        nn::AlignedFloats inW, inB;
        nn::AlignedFloats conv, convB;                  // per layer: 2cp x nOut, nOut
        nn::AlignedFloats res, resB;                    // gated, per layer: cp x cp, cp
        nn::AlignedFloats gammaW, gammaB, betaW, betaB; // FiLM, per layer: cp
        nn::AlignedFloats outW;                         // FiLM head: cp
        nn::AlignedFloats o1, o1B, o2;                  // gated head
        nn::AlignedFloats primed;                       // per layer: cp, the frame endless silence leaves
        int nOut = 8;                                   // convolution outputs per layer (cp or 2 cp)
    };

    struct Buffers
    {
        ChannelHistory histories[2];
        Scratch scratch;
        std::vector<size_t> ringBase;
        std::vector<int> ringCapacity;
    };

    static Packed pack (const WaveNetModelData& model);
    static Buffers makeBuffers (const std::vector<int>& dilations, int cp, bool film, int layers);
    void adoptBuffers (Buffers&& b) noexcept;

    // The level follower's steps of updateFilmRms over n sanitised samples, on a running mean
    // square (the pair form runs two channels' followers in one loop).
    void advanceFollower (const float* x, int n, float& meanSquare) const noexcept;
    void advanceFollowers (const float* x0, const float* x1, int n, float& meanSquare0,
                           float& meanSquare1) const noexcept;
    // The follower of one channel over n sanitised samples while it warms up: the plain mean
    // square of everything heard since the reset until one period has passed, the exponential
    // follower after that.
    void advanceFollowerWarm (int channel, const float* x, int n) noexcept;
    void computeModulation (int channel, float cond) noexcept;
    void runTile (int channel, const float* x, float* out, int m) noexcept;
    // The older frames of a tile (stride: their plane stride); inRing is set when they are read
    // in place from the ring (the run where the tile's own frames go next).
    const float* olderTaps (int channel, int layer, float* cur, int m, int& stride, float*& inRing) noexcept;
    void storeHistory (int channel, int layer, const float* cur, int m) noexcept;
    // The ring position and fill after m frames have gone in.
    void advanceHistory (int channel, int layer, int m) noexcept;
    bool ready() const noexcept { return loaded && maxBatch > 0 && buffersReady; }

    const nn::KernelTable* kern = nullptr;
    Packed packed;
    std::vector<size_t> ringBase;
    std::vector<int> ringCapacity;
    bool buffersReady = false;
};

} // namespace rindle
