#pragma once

#include "dsp/SoftSatLUT.h"

#include <string>
#include <vector>

namespace rindle
{

// Reference model of the console's input stage: the curve the standard-mode residual tables
// are sampled from, and the behaviour the neural models are fitted to. It is a tool-side
// model (the plug-in itself only reads the tables); it lives with the DSP sources so that the
// table generator, the model builder and the tests share one definition.
//
// Signal chain, one instance per input path and channel:
//
//   source (mic or line driver, impedance Zs)
//     -> input impedance Zin of the selected path (mic low, mic high, line bridging)
//     -> input transformer (primary/magnetising inductance Lm, iron core with a soft knee)
//     -> single-ended amplifier stage (soft, asymmetric transfer around its bias point) whose
//        closed-loop gain makes up for the loss of the source/input divider
//
// 1. Loading. The source sees the divider d = Zin / (Zs + Zin). The transformer core is fed
//    from the Thevenin impedance Zth = Zs || Zin. Changing Zin changes both.
//
// 2. Transformer core. The core's magnetising current is non-linear in the flux; it flows
//    through Zth, so the voltage it drops there is the transformer's distortion. Relative to
//    the signal that drop scales with Zth / (2 pi f Lm) (distortion rises with the source
//    impedance and falls with frequency, since the flux for a given voltage is proportional
//    to 1/f). The magnetising current's non-linear part is taken as the anhysteretic shape
//    phi - tanh(phi) of the flux phi normalised to the core's knee: odd, cubic at small flux,
//    growing once the core leaves its linear region.
//
// 3. Amplifier. A single-ended stage compresses one half-wave more than the other; it is
//    written as tanh(k v + b) around its operating point b, normalised to unity small-signal
//    gain. The stage's distortion grows with the gain it must make up (less loop gain is
//    left for feedback), so its drive k is k0 / d: the low input impedance, which loses the
//    most level in the divider, drives the amplifier hardest.
//
// Static curve (what the residual tables hold). A memoryless curve cannot carry the 1/f
// dependence of the core or a moving bias point, so the tables take the quasi-static limit:
// the core evaluated at the reference frequency referenceHz (flux in phase with, and
// proportional to, the signal) and the amplifier at its resting bias. With x the sample at
// unity small-signal gain,
//
//   T(x) = x - w * (c x - tanh(c x)) / c      core, w = Zth / (2 pi referenceHz Lm),
//                                             c = core flux at full scale / knee flux
//   y    = (tanh(k T(x) + b) - tanh(b)) / (k sech^2(b))       amplifier, k = k0 / d
//
// and the residual is y - x: 0 at 0, no linear term, mostly second and third order.
//
// Model with memory (class Dynamic below; what the neural models are fitted to). It keeps the
// same components and replaces the two quasi-static approximations:
//   - Source impedance. A moving-coil microphone is not a resistor: its voice coil adds an
//     inductance Lc in series, so the divider becomes (Zs + Zin) / (Zs + Zin + s Lc) relative
//     to its value at low frequencies, a gentle top-end loss that grows as Zin falls (the
//     well-known dulling of a dynamic microphone on a low-impedance input). The line driver
//     has no such inductance.
//   - Transformer core. The primary voltage v is integrated to the core flux, d phi/dt =
//     (c 2 pi referenceHz) v with phi normalised to the knee, and the magnetising current
//     (linear part phi plus the non-linear part phi - tanh(phi) of the static curve) flows
//     through Zth: v = u - (w / c) (2 phi - tanh(phi)), solved implicitly each sample
//     (trapezoidal rule, Newton). Its linear part is the transformer's low-frequency corner
//     Zth / (2 pi Lm) (a few hertz: the transformer passes no DC); its non-linear part grows
//     with level and as 1/f below referenceHz, so low notes saturate the core first and
//     highs pass clean. At referenceHz in steady state the flux has the amplitude c x of the
//     static curve (a quarter period later), so the core's odd harmonics there have the
//     static curve's magnitudes.
//   - Amplifier bias shift. Peaks charge the stage's coupling capacitor through its
//     conducting input junction and pull the operating point towards the middle of its
//     range; the bias recovers through the bias resistor. Modelled as b_eff = b (1 - s e)
//     with e the rectified level of the stage's input followed with attack biasAttackMs and
//     release biasReleaseMs: the second harmonic falls while a loud passage lasts and comes
//     back over about a hundred milliseconds after it, something no static curve can do.
//     The output keeps the resting normalisation, so silence stays silence.
// With the flux replaced by its in-phase proxy c x, the envelope at rest and Lc = 0, the
// Dynamic model reduces exactly to staticTransfer (Dynamic::quasiStatic checks that), which
// is why the residual tables stay the static limit of the same reference.
// Left and right use the same topology with component values a few percent apart, as two
// channels of the same console built from toleranced parts are (right: 4 % more primary
// inductance, 3 % more amplifier drive, 8 % more bias offset, 5 % more coil inductance seen,
// a 10 % faster bias recovery).
//
// Sources for the physics:
//   - B. Whitlock, "Audio Transformers", in G. Ballou (ed.), Handbook for Sound Engineers
//     (distortion of audio transformers versus source impedance and frequency).
//   - D. C. Jiles and D. L. Atherton, "Theory of ferromagnetic hysteresis", Journal of
//     Magnetism and Magnetic Materials 61 (1986) 48-60.
//   - M. Holters and U. Zoelzer, "Circuit simulation with inductors and transformers based on
//     the Jiles-Atherton model of magnetization", Proc. DAFx-16, 2016.
//   - J. Pakarinen and D. T. Yeh, "A review of digital techniques for modeling vacuum-tube
//     guitar amplifiers", Computer Music Journal 33(2), 2009 (static and bias-shifting
//     amplifier-stage models).
//   - N. Koren, "Improved vacuum tube models for SPICE simulations", Glass Audio 8(5), 1996,
//     and D. T. Yeh, "Digital implementation of musical distortion circuits by analysis and
//     simulation", PhD thesis, Stanford University, 2009 (blocking distortion / bias shift of
//     capacitively coupled stages).
//   - J. Eargle, "The Microphone Book", 2nd ed., Focal Press 2004 (dynamic microphone source
//     impedance and its loading by the preamplifier input).
//   - J. O. Smith, "Physical Audio Signal Processing", W3K 2010 (trapezoidal / bilinear
//     discretisation of lumped elements).
class InputStageReference
{
public:
    using Path = SoftSatLUT::Path;
    using Ch = SoftSatLUT::Ch;

    // Component values of one path and channel.
    struct Components
    {
        double sourceOhms;    // Zs: microphone or line driver
        double inputOhms;     // Zin: input impedance of the selected path
        double magnetisingH;  // Lm: transformer magnetising (primary) inductance
        double referenceHz;   // frequency at which the static curve evaluates the core
        double coreFullScale; // core flux at full scale and referenceHz, relative to the knee
        double ampDrive;      // k0: amplifier drive at full scale for a divider of 1
        double ampBias;       // b: amplifier operating point (asymmetry)
        // Memory (used by Dynamic only; the static curve ignores these).
        double coilH = 0.0;     // Lc: source (voice-coil) inductance, 0 for a line driver
        double biasShift = 0.0; // s: fraction of the bias moved by a full-scale rectified level
        double biasAttackMs = 2.0;
        double biasReleaseMs = 120.0;
    };

    // Quantities derived from the components.
    struct Derived
    {
        double divider;      // d = Zin / (Zs + Zin)
        double theveninOhms; // Zth = Zs || Zin
        double coreWeight;   // w = Zth / (2 pi referenceHz Lm)
        double ampK;         // k = k0 / d
    };

    explicit InputStageReference (const Components& c) noexcept;

    // The shipped component values.
    static Components components (Path path, Ch ch) noexcept;
    static InputStageReference forPath (Path path, Ch ch) noexcept
    {
        return InputStageReference (components (path, ch));
    }

    const Components& getComponents() const noexcept { return comp; }
    const Derived& getDerived() const noexcept { return der; }

    // Memoryless transfer at unity small-signal gain, and its residual y - x.
    double coreStage (double x) const noexcept;
    double amplifierStage (double v) const noexcept;
    double staticTransfer (double x) const noexcept { return amplifierStage (coreStage (x)); }
    double staticResidual (double x) const noexcept { return staticTransfer (x) - x; }

    // Residual tables: tablePoints points from -1 to 1 in steps of 1/2048.
    static constexpr int tablePoints = 4097;
    static double tableAxis (int i) noexcept { return static_cast<double> (i - (tablePoints - 1) / 2) / 2048.0; }
    std::vector<double> residualTable() const;

    // Asset file name of a path's table, e.g. "MicLoIn_L_lut.json".
    static std::string assetFileName (Path path, Ch ch);
    // The complete JSON text of a table, as committed under resources/.
    static std::string residualTableJson (Path path, Ch ch);

    // The input stage with memory, rendered sample by sample at a given rate (models are built
    // at 48 kHz). Silence in gives silence out; the state starts at rest.
    class Dynamic
    {
    public:
        struct Options
        {
            bool coreMemory = true; // flux integrator (false: in-phase proxy c x, no LF corner)
            bool biasShift = true;  // moving operating point (false: held at rest)
            bool sourceCoil = true; // voice-coil inductance of the source
        };

        Dynamic (const InputStageReference& stage, double sampleRate, Options options) noexcept;
        Dynamic (const InputStageReference& stage, double sampleRate) noexcept : Dynamic (stage, sampleRate, Options {})
        {
        }
        void reset() noexcept;
        double process (double x) noexcept;
        void process (const float* in, float* out, int n) noexcept;

        // All memory switched off: equals ref.staticTransfer sample for sample.
        static Options quasiStatic() noexcept { return { false, false, false }; }

    private:
        const InputStageReference* ref;
        Options opt;
        double coilB0 = 1.0, coilB1 = 0.0, coilA1 = 0.0; // first-order low-pass of the coil divider
        double coilX1 = 0.0, coilY1 = 0.0;
        double fluxGain = 0.0; // c 2 pi referenceHz / (2 fs)
        double dropGain = 0.0; // w / c
        double phi = 0.0, vPrev = 0.0;
        double envAttack = 0.0, envRelease = 0.0, env = 0.0;
    };

private:
    Components comp;
    Derived der;
    double tanhB = 0.0;
    double slopeNorm = 1.0; // 1 / (k sech^2 b)
};

} // namespace rindle
