#pragma once

// In-memory form of the neural model files, with their JSON reader and writer.
//
// The engines load from these records (WaveNetCPU::loadModel, LstmCPU::loadModel), so a tool
// that builds or trains models can run the engines' own forward passes on weights it holds in
// memory and write the result in the file format the engines read.
//
// WaveNet file: {"__metadata__": {...}, "weights": {name: tensor}} where a tensor is a number or
// nested arrays of numbers, read depth-first (row-major). Metadata keys read: "model_type"
// ("WaveNetFiLM" selects the FiLM format, anything else the gated one), "dilations", "channels",
// "use_skip", "norm_factor", "output_gain".
//
// LSTM file: same envelope; metadata "model_type" = "LSTM", "input_size" = 1, "num_layers" = 1,
// "hidden_size" (1 to 96), "norm_factor", "output_gain", "sample_rate"; weights
// "lstm.weight_ih_l0", "lstm.weight_hh_l0", "lstm.bias_ih_l0", "lstm.bias_hh_l0",
// "linear.weight", "linear.bias".

#include <memory>
#include <string>
#include <vector>

namespace rindle
{

struct WaveNetModelData
{
    bool film = true;           // FiLM format; false: gated format
    int channels = 0;           // Ch, 1 to 16
    std::vector<int> dilations; // one per layer, base (unscaled)
    bool useSkip = false;
    float normFactor = 1.0f;
    float outputGain = 1.0f;

    std::vector<float> inputProjWeight; // Ch
    std::vector<float> inputProjBias;   // Ch

    struct Layer
    {
        // Convolution in the file's layout W[o][i][k] (flattened (o * Ch + i) * 2 + k); tap k = 0
        // is the older sample. o runs over Ch outputs (FiLM) or 2 Ch (gated: tanh half first).
        std::vector<float> convWeight;
        std::vector<float> convBias;      // Ch (FiLM) or 2 Ch (gated)
        std::vector<float> resProjWeight; // gated: R[o][i], Ch x Ch; empty for FiLM
        std::vector<float> resProjBias;   // gated: Ch; empty for FiLM
    };
    std::vector<Layer> layers;

    // FiLM: element l * Ch + c is the gamma of layer l, channel c; (L + l) * Ch + c its beta.
    std::vector<float> filmWeight;    // 2 L Ch
    std::vector<float> filmBias;      // 2 L Ch
    std::vector<float> outProjWeight; // FiLM head, Ch
    float outProjBias = 0.0f;

    std::vector<float> outProj1Weight; // gated head, [o][i], Ch x Ch
    std::vector<float> outProj1Bias;   // Ch
    std::vector<float> outProj2Weight; // Ch
    float outProj2Bias = 0.0f;
};

struct LstmModelData
{
    int hiddenSize = 0; // H, 1 to 96
    float normFactor = 1.0f;
    float outputGain = 1.0f;
    int sampleRate = 48000;
    std::vector<float> weightIh;  // 4H ([4H][1]); gate rows: input, forget, cell, output
    std::vector<float> weightHh;  // 4H x H ([4H][H], row = gate row)
    std::vector<float> biasIh;    // 4H
    std::vector<float> biasHh;    // 4H
    std::vector<float> linWeight; // H
    float linBias = 0.0f;
};

namespace nn
{

// Limits beyond which a model is refused: they keep a loaded engine's memory bounded (the
// histories of a WaveNet grow with the sum of its dilations, sized for the 8-fold rate).
constexpr int kMaxChannels = 16;
constexpr int kMaxLayers = 64;
constexpr int kMaxDilation = 8192;
constexpr int kMaxDilationSum = 16384;
constexpr int kMaxLstmHidden = 96;
constexpr int kMaxSampleRate = 1536000;

// Checks geometry, sizes and finiteness. Returns an empty string when the model is usable,
// otherwise a short description of the first problem.
std::string checkWaveNetModel (const WaveNetModelData& model);
std::string checkLstmModel (const LstmModelData& model);

// Parse a model text. defaultChannels is used when the metadata gives no "channels". Never
// throws; on failure returns false and, when error is given, says why.
bool parseWaveNetJson (const std::string& text, int defaultChannels, WaveNetModelData& out,
                       std::string* error = nullptr);
bool parseLstmJson (const std::string& text, LstmModelData& out, std::string* error = nullptr);

// The same parses, shared by every engine of the process that loads the same text (each
// instance loads the same embedded models, and parsing costs more than the rest of a load).
// The most recent few successfully parsed texts are kept; thread-safe. nullptr on failure.
std::shared_ptr<const WaveNetModelData> sharedWaveNetParse (const std::string& text, int defaultChannels);
std::shared_ptr<const LstmModelData> sharedLstmParse (const std::string& text);

// Write a model in the file format above (tensors nested as the shipped models nest them).
// Extra metadata written for information: "sample_rate" (48000), "layers" and
// "receptive_field" for WaveNet.
std::string waveNetToJson (const WaveNetModelData& model);
std::string lstmToJson (const LstmModelData& model);

} // namespace nn
} // namespace rindle
