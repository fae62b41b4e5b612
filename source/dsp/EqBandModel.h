#pragma once

// Band models of the channel EQ: the measured band-table record, the stage list it interpolates
// into, and the functions that design, measure and pin a stage list. Everything here is pure:
// constant data and functions without state. The band setters of CookbookEQ call them on the
// message thread; the table generator in tools/gen_eq_tables uses them to check its fits.

#include "Biquad.h"

#include <cmath>
#include <cstddef>

namespace rindle::eqdata
{
// One measured band table. The cell of axis indices (iF, iQ, iG) holds nStages stages; stage s of
// that cell lies at ((iF * nQ + iQ) * nG + iG) * nStages + s of FC, QC and GC.
struct BandTbl
{
    int nF;
    int nQ;
    int nG;
    int nStages;
    const float* F;  // dial frequency axis, Hz, ascending
    const float* Q;  // dial Q axis, ascending; a single 0 where the band has no Q control
    const float* G;  // dial gain axis, dB, ascending
    const float* FC; // stage frequencies, Hz
    const float* QC; // stage Qs
    const float* GC; // stage gains, dB
    const int* T;    // stage types, common to every cell
};
} // namespace rindle::eqdata

namespace rindle
{
namespace etbl
{
enum StageType : int
{
    Peak = 0,
    HighShelf = 1,
    LowShelf = 2
};

// One section of a band model.
struct EqStage
{
    int type = Peak;
    float fc = 1000.0f; // centre (peak) or half-gain corner (shelf), Hz
    float q = 1.0f;
    float gainDb = 0.0f;
};

constexpr int kMaxStages = 9;

// Interpolates the table at a dial position: frequency in the log domain, Q and gain linearly,
// each coordinate clamped to its axis. A gain beyond the gain axis is carried by stage 0.
// Writes min(nStages, 9) stages and returns that count; `out` must have room for 9.
int interpBand (const rindle::eqdata::BandTbl& table, float hz, float q, float gainDb, EqStage* out) noexcept;
} // namespace etbl

using etbl::EqStage;

// The rate at which a band's curve is defined. There every section of every band model sits far
// below Nyquist, so the matched designs equal the analog shapes they imitate and a pinned stage
// list gives the curve its dials ask for. At lower host rates the top octave of a band cannot be
// measured or designed as it is at this rate (a shelf's plateau lies past Nyquist, a section's
// corner near or above it), so the setters pin at this rate and each stage is then realised at
// the host rate to follow its own curve here.
constexpr double kReferenceRate = 192000.0;

// The rate at which the band setters measure and pin a stage list: the reference rate, or the
// host rate where that is higher.
double pinningRate (double hostRate) noexcept;

// One stage's squared magnitude at the reference rate at the frequencies hz[0..count): its
// matched design there, or, for a section a few hertz high whose design loses digits even in
// double precision, the analog prototype that design equals.
void referenceStageMag2 (const EqStage& stage, const double* hz, int count, double* mag2) noexcept;

// Designs one stage at sampleRate (b0, b1, b2, a1, a2 to out): the matched design wherever it
// follows the same stage at the reference rate; where it cannot (its constraints put zeros on the
// unit circle, its corner lies near or past Nyquist), a section fitted to that curve up to
// Nyquist, whichever follows it more closely.
void designStageFollowing (const EqStage& stage, double sampleRate, double* out) noexcept;

// Designs a stage list into a band's records: the first min(nSlots, n - 1) stages into the
// single-precision slots (the rest of the slots pass through), the last stage into `last`. Each
// stage is designed by designStageFollowing, so the records follow the stage list's curve at the
// reference rate.
void writeEStageCascade (float sampleRate, const EqStage* stages, int n, BiqCoeffs* const* slots, int nSlots,
                         DBiqCoeffs& last) noexcept;
// The same with the choice of design: follow = false designs every stage by the matched design.
void writeEStageCascade (float sampleRate, const EqStage* stages, int n, BiqCoeffs* const* slots, int nSlots,
                         DBiqCoeffs& last, bool follow) noexcept;

// Whether a stage list designed by the matched designs at sampleRate (hostStages) gives the curve
// of a stage list at the reference rate (refStages) within 0.75 dB up to 0.6 of Nyquist and
// 1.5 dB up to 0.8 of it, and keeps the sense of dialDb up to Nyquist. Where it does, a band keeps the designs it always had.
bool matchedFollowsReference (const EqStage* hostStages, int nHost, const EqStage* refStages, int nRef,
                              double sampleRate, float dialDb) noexcept;

// Level of a stage list's cascade in dB. kind 2: at DC; kind 1: at Nyquist; kind 0: the highest
// (boost) or lowest (cut) level between 20 Hz and min(0.45 fs, 19 kHz), its refined frequency
// written to peakHz when given. Returns 0 (peakHz untouched) when no stage has a gain.
double eCascadeDb (const EqStage* stages, int n, float sampleRate, int kind, bool boost, double* peakHz) noexcept;

// Designs every stage whose gain is not negligible into double records (at most 9); returns the count.
int designCascadeD (const EqStage* stages, int n, float sampleRate, DBiqCoeffs* out) noexcept;

// Level in dB of designed double sections at the normalised angular frequency w.
double cascadeLevelDb (const DBiqCoeffs* sections, int count, double w) noexcept;

// Moves a stage list so that its feature sits on the dial: the highest/lowest level of a
// peak-shaped model, the corner of a shelf-shaped one (or, with halfGainCorner, the frequency where
// the level crosses half the dial gain) to dialHz, and the level to dialDb.
void pinStagesToDial (EqStage* stages, int n, float sampleRate, float dialHz, float dialDb, bool pinFreq, bool pinGain,
                      bool halfGainCorner) noexcept;

// The measured peak of the two channels of the modelled hardware at one dial position.
struct PeakCell
{
    float fL, fR; // centre frequency, Hz
    float qL, qR; // Q
    float gL, gR; // gain, dB
};

// Interpolates a grid of measured peaks: frequency and Q brackets logarithmic; frequencies in the
// log domain, Qs and gains linearly.
template <std::size_t N>
PeakCell interpolatePeakCell (float hz, float q, const float* freqAnchors, const float* qAnchors,
                              const PeakCell (*cells)[N]) noexcept
{
    constexpr int last = (int) N - 1;
    struct Bracket
    {
        int i0, i1;
        double t;
    };
    auto bracket = [] (double v, const float* a) -> Bracket
    {
        if (! (v > (double) a[0]))
            return { 0, 0, 0.0 };
        if (v >= (double) a[last])
            return { last, last, 0.0 };
        int i1 = 1;
        while (i1 < last && (double) a[i1] < v)
            ++i1;
        const int i0 = i1 - 1;
        return { i0, i1, std::log (v / (double) a[i0]) / std::log ((double) a[i1] / (double) a[i0]) };
    };
    const Bracket bf = bracket ((double) hz, freqAnchors);
    const Bracket bq = bracket ((double) q, qAnchors);
    const PeakCell& c00 = cells[bf.i0][bq.i0];
    const PeakCell& c01 = cells[bf.i0][bq.i1];
    const PeakCell& c10 = cells[bf.i1][bq.i0];
    const PeakCell& c11 = cells[bf.i1][bq.i1];
    auto logMix = [&] (float PeakCell::*m)
    {
        const double lo = (double) (c00.*m) * std::pow ((double) (c01.*m) / (double) (c00.*m), bq.t);
        const double hi = (double) (c10.*m) * std::pow ((double) (c11.*m) / (double) (c10.*m), bq.t);
        return (float) (lo * std::pow (hi / lo, bf.t));
    };
    auto linMix = [&] (float PeakCell::*m)
    {
        const double lo = (double) (c00.*m) + ((double) (c01.*m) - (double) (c00.*m)) * bq.t;
        const double hi = (double) (c10.*m) + ((double) (c11.*m) - (double) (c10.*m)) * bq.t;
        return (float) (lo + (hi - lo) * bf.t);
    };
    PeakCell r {};
    r.fL = logMix (&PeakCell::fL);
    r.fR = logMix (&PeakCell::fR);
    r.qL = linMix (&PeakCell::qL);
    r.qR = linMix (&PeakCell::qR);
    r.gL = linMix (&PeakCell::gL);
    r.gR = linMix (&PeakCell::gR);
    return r;
}

// Channel individuality: measurements of the two channels (L, R) of the modelled hardware.
// LF and HF: [5 anchors][cut, boost][L, R].
namespace lf_lut
{
extern const float CORNER[5][2][2];
extern const float PLATEAU[5][2][2];
} // namespace lf_lut
namespace hf_lut
{
extern const float CORNER[5][2][2];
extern const float PLATEAU[5][2][2];
} // namespace hf_lut
namespace lmf_lut
{
extern const float FREQ_ANCHORS[3];
extern const float Q_KNOB_ANCHORS[3];
extern const PeakCell BOOST[3][3];
extern const PeakCell CUT[3][3];
} // namespace lmf_lut
namespace hmf_lut
{
extern const float FREQ_ANCHORS[3];
extern const float Q_KNOB_ANCHORS[3];
extern const PeakCell BOOST[3][3];
extern const PeakCell CUT[3][3];
} // namespace hmf_lut

} // namespace rindle
