#pragma once

// The two-channel channel EQ: for each channel a fixed chain of a high-pass, the four bands LF,
// LMF, HMF, HF and a low-pass, modelled in four console styles. Channel 0 (A) carries left or mid,
// channel 1 (B) right or side.
//
// Threads: the setters and the response queries run off the audio thread and work on a staged
// copy of the coefficients under `coeffLock`. The audio thread adopts a staged set at the start of
// each process call, only when one is waiting and only if it gets the lock without waiting; it
// never allocates and never blocks.

#include "Biquad.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace juce
{
template <typename Type>
class AudioBuffer;
}

namespace rindle::eqdata
{
struct BandTbl;
}
namespace rindle::etbl
{
struct EqStage;
}

namespace rindle
{

class CookbookEQ
{
public:
    // Corner-frequency tables of the frequency knobs (parameter layout and editor).
    static constexpr float LF_PANEL_HZ[7] { 30.0f, 50.0f, 100.0f, 200.0f, 300.0f, 400.0f, 450.0f };
    static constexpr float LMF_HZ[2] { 50.0f, 2500.0f };
    static constexpr float HMF_HZ[2] { 600.0f, 18000.0f };
    static constexpr float HF_PANEL_HZ[7] { 1500.0f, 2000.0f, 5000.0f, 8000.0f, 10000.0f, 14000.0f, 16000.0f };
    static constexpr float LMF_BASE_HZ[7] { 200.0f, 300.0f, 800.0f, 1000.0f, 1500.0f, 2000.0f, 2500.0f };
    static constexpr float HMF_BASE_HZ[7] { 600.0f, 800.0f, 1500.0f, 3000.0f, 4500.0f, 6000.0f, 7000.0f };

    // Anchor frequencies of the LF and HF channel-individuality tables.
    static constexpr float LF_HZ[5] { 30.0f, 70.0f, 140.0f, 250.0f, 450.0f };
    static constexpr float HF_HZ[5] { 1500.0f, 3000.0f, 5000.0f, 9000.0f, 16000.0f };

    enum Band
    {
        LF = 0,
        LMF = 1,
        HMF = 2,
        HF = 3
    };
    static constexpr int kNumStages = 28;

    // The chain of one channel: 28 single-precision stages in processing order (high-pass 0-1,
    // LF 2-9, LMF 10-14, HMF 15-18, HF 19-25, low-pass 26-27) and one double-precision last
    // stage per band.
    struct ChainState
    {
        BiquadStage stages[kNumStages];
        DoubleBiquadStage bandLast[4];
    };

    // Staged coefficients of one channel, in staging order (see stagedPosOfChain in the source).
    struct StagedCoeffs
    {
        BiqCoeffs rec[kNumStages];
        DBiqCoeffs dbl[4];
    };

    // A copy of one channel's staged records (in chain order) and flags for curve evaluation.
    struct ResponseSnapshot
    {
        BiqCoeffs stages[kNumStages];
        DBiqCoeffs doubleStages[4];
        bool hpfOn = false;
        bool lpfOn = false;
        bool eqIn = false;
        float sampleRate = 48000.0f;
    };

    CookbookEQ();

    // Lifecycle: call only while no processing runs.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset();

    // Audio thread. The bands run on channels 0 and 1 (only 0 for a mono buffer) in place.
    void processMain (juce::AudioBuffer<float>& buffer);
    void processHPFLPF (juce::AudioBuffer<float>& buffer);
    // The same on raw channel pointers.
    void processMain (float* const* channels, int numChannels, int numSamples) noexcept;
    void processHPFLPF (float* const* channels, int numChannels, int numSamples) noexcept;

    // Setters. channel: -1 both, 0 channel A, 1 channel B.
    void setHPF (float hz, int channel);
    void setLPF (float hz, int channel);
    void setEQIn (bool on, int channel);
    void setAnalogExpansion (float amount);
    void setEqVersion (int version);
    void setDigitalF (bool on);
    void setDigitalQ (bool on);
    void setDigitalG (bool on);
    void setIndividualitySwap (bool on);

    // Band setters: the style's measured model at the dial, pinned as the style asks, with each
    // channel's own measured deviation scaled by the analog-expansion amount.
    void setLF (float hz, float gainDb, bool bell, int channel);
    void setHF (float hz, float gainDb, bool bell, int channel);
    void setLMF (float hz, float gainDb, float q, int channel);
    void setHMF (float hz, float gainDb, float q, int channel);

    // Response curves from the staged sets (off the audio thread). channel > 0 is B, else A.
    ResponseSnapshot snapshotResponse (int channel) const;
    static float evalResponseDb (const ResponseSnapshot& snapshot, float hz);
    void computeFreqResponse (float* outDb, const float* freqsHz, int count, int channel) const;
    void computeCutResponse (float* outDb, const float* freqsHz, int count, int channel) const;

    // Expansion rule for a measured pair (l, r): channel A's and B's value, and the ratio to the mid.
    float aeL (float l, float r, float amount) const;
    float aeR (float l, float r, float amount) const;
    float aeRatio (float l, float r, float amount, int channel) const;

    // Read-only views for the owner and for tests.
    float getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    int getNumChannels() const noexcept { return numChannels; }
    int getEqVersion() const noexcept { return eqVersion.load (std::memory_order_relaxed); }
    float getExpansionAmount() const;
    bool isBandActiveStaged (int band, int channel) const;

    // The stage list a band setter with these dial values would design for one channel (0 A,
    // 1 B) with the current style, switches and expansion: the model pinned to the dial and given
    // the channel's individuality. out needs room for 9 stages; returns the count. Stages nothing.
    // `follow` (when given) receives whether the setter designs the list to follow its curve at
    // the reference rate (true) or by the matched designs alone (false).
    int bandStages (int band, float hz, float gainDb, float q, bool bell, int channel,
                    rindle::etbl::EqStage* out, bool* follow = nullptr) const;

    // The lock that guards the staged sets. An owner may hold it around several setter calls so
    // that the audio thread adopts them together; the audio thread only ever tries it.
    std::recursive_mutex& getCoeffLock() const noexcept { return coeffLock; }

    // Audio thread: while held, staged sets wait (the owner holds them during a fade to silence,
    // so that a change of the EQ's structure is heard only from the silent point on).
    void holdAdoption (bool held) noexcept { adoptionHeld = held; }

    // Audio thread: while set, adoption waits for the lock instead of trying it (an offline
    // render, where a staged set must take effect at the same sample every time).
    void setBlockingAdoption (bool blocking) noexcept { blockingAdoption = blocking; }

    // Length of the crossfade from the old to the new coefficient set at an adoption. It is a
    // raised cosine, so that a stage starting from silence or from another set's state enters
    // without a corner in the output.
    static constexpr double kAdoptionFadeSeconds = 0.010;

    // Live state of the audio thread. The block path reads eqIn and hpfOn (DC blocker); nothing
    // else may write them.
    bool eqIn[2] { true, true };
    bool hpfOn[2] { false, false };
    bool lpfOn[2] { false, false };
    bool bandActive[4][2] {};

private:
    // The live flags of one adopted set.
    struct Flags
    {
        bool eqIn[2] { true, true };
        bool hpfOn[2] { false, false };
        bool lpfOn[2] { false, false };
        bool bandActive[4][2] {};
    };
    Flags liveFlags() const noexcept;
    void setLiveFlags (const Flags& f) noexcept;
    // Which stages of a channel run under the given flags (the last four entries: double stages).
    static void runningStages (const Flags& f, const ChainState& chain, int ch, bool runs[kNumStages + 4]) noexcept;
    static void runMain (ChainState* chainPair, const Flags& f, const bool* channelMask, float* const* channels,
                         int numCh, int numSamples) noexcept;
    static void runCuts (ChainState* chainPair, const Flags& f, const bool* channelMask, float* const* channels,
                         int numCh, int numSamples) noexcept;
    // Runs one section through the new set and, for the channels still fading, through the set
    // it replaced, crossfading from the old output to the new.
    template <typename Run>
    void runWithFade (Run run, int* fadeRemaining, float* const* channels, int numCh, int numSamples) noexcept;

    bool adoptionHeld = false;
    bool blockingAdoption = false;
    void adoptStagedCoefficients() noexcept;

    // The set an adoption replaced keeps running beside the new one while a fade lasts; a new
    // staged set waits until both sections' fades have ended.
    static constexpr int kFadePiece = 256;
    ChainState fadeChains[2];
    Flags fadeFlags;
    StagedCoeffs adoptedSet[2]; // audio thread: the records last adopted
    int mainFadeRemaining[2] { 0, 0 }, cutFadeRemaining[2] { 0, 0 };
    // The first set after prepare or reset is adopted at once: the chain held nothing to hear.
    bool fadeOnAdoption = false;
    int fadeLength = 0;
    std::vector<float> fadeCurve; // new set's weight per fade sample (raised cosine)
    void setFadeLength (double sampleRate);
    float fadeScratch[2][kFadePiece] {};
    void setBand (int band, float hz, float gainDb, float q, bool bell, int channel);
    // Both channels' stage lists for a band's dial values (caller holds coeffLock); returns the
    // stage count, the band's activity in `active`.
    // `follow` tells whether the lists are to be designed to follow the reference curve (false: the
    // lists were pinned at the host rate and the matched designs already give that curve).
    int computeBandStages (int band, float hz, float gainDb, float q, bool bell, rindle::etbl::EqStage* outA,
                           rindle::etbl::EqStage* outB, bool& active, bool& follow) const;
    const rindle::eqdata::BandTbl& modelFor (int band, int version, bool bell) const noexcept;
    void writeNeutralStaged (StagedCoeffs& s, double fs) const noexcept;

    std::atomic<float> sampleRate { 48000.0f };
    int numChannels = 2;

    ChainState chains[2];

    float expansionAmount = 0.0f; // guarded by coeffLock
    std::atomic<bool> individualitySwap { false };
    std::atomic<bool> digitalF { false }, digitalQ { false }, digitalG { false };
    std::atomic<int> eqVersion { 0 };

    // Staged state, guarded by coeffLock.
    StagedCoeffs staged[2];
    bool stagedHpfOn[2] { false, false };
    bool stagedLpfOn[2] { false, false };
    bool stagedBandActive[4][2] {};
    bool stagedEqIn[2] { true, true };
    std::atomic<bool> stagedDirty { false };

    mutable std::recursive_mutex coeffLock;
};

} // namespace rindle
