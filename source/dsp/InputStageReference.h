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
// Extending the model with memory (for the neural models) keeps the same components and
// replaces the two quasi-static approximations:
//   - the core: integrate the primary voltage to a flux state (leaky integrator with the
//     corner Zth / (2 pi Lm)) and take the magnetising current from that state, optionally
//     with hysteresis (Jiles-Atherton); at referenceHz and steady state this returns to the
//     static curve's core term;
//   - the amplifier: let the bias b follow the signal's rectified average through a coupling
//     time constant (bias shift, level-dependent even order, recovery after peaks);
//   - the linear parts the static curve drops: the transformer's low-frequency corner and its
//     high-frequency resonance (leakage inductance and winding capacitance damped by Zin).
// Left and right use the same topology with component values a few percent apart, as two
// channels of the same console built from toleranced parts are.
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
class InputStageReference
{
public:
    using Path = SoftSatLUT::Path;
    using Ch = SoftSatLUT::Ch;

    // Component values of one path and channel.
    struct Components
    {
        double sourceOhms;     // Zs: microphone or line driver
        double inputOhms;      // Zin: input impedance of the selected path
        double magnetisingH;   // Lm: transformer magnetising (primary) inductance
        double referenceHz;    // frequency at which the static curve evaluates the core
        double coreFullScale;  // core flux at full scale and referenceHz, relative to the knee
        double ampDrive;       // k0: amplifier drive at full scale for a divider of 1
        double ampBias;        // b: amplifier operating point (asymmetry)
    };

    // Quantities derived from the components.
    struct Derived
    {
        double divider;       // d = Zin / (Zs + Zin)
        double theveninOhms;  // Zth = Zs || Zin
        double coreWeight;    // w = Zth / (2 pi referenceHz Lm)
        double ampK;          // k = k0 / d
    };

    explicit InputStageReference(const Components& c) noexcept;

    // The shipped component values.
    static Components components(Path path, Ch ch) noexcept;
    static InputStageReference forPath(Path path, Ch ch) noexcept { return InputStageReference(components(path, ch)); }

    const Components& getComponents() const noexcept { return comp; }
    const Derived& getDerived() const noexcept { return der; }

    // Memoryless transfer at unity small-signal gain, and its residual y - x.
    double coreStage(double x) const noexcept;
    double amplifierStage(double v) const noexcept;
    double staticTransfer(double x) const noexcept { return amplifierStage(coreStage(x)); }
    double staticResidual(double x) const noexcept { return staticTransfer(x) - x; }

    // Residual tables: tablePoints points from -1 to 1 in steps of 1/2048.
    static constexpr int tablePoints = 4097;
    static double tableAxis(int i) noexcept { return static_cast<double>(i - (tablePoints - 1) / 2) / 2048.0; }
    std::vector<double> residualTable() const;

    // Asset file name of a path's table, e.g. "MicLoIn_L_lut.json".
    static std::string assetFileName(Path path, Ch ch);
    // The complete JSON text of a table, as committed under resources/.
    static std::string residualTableJson(Path path, Ch ch);

private:
    Components comp;
    Derived der;
    double tanhB = 0.0;
    double slopeNorm = 1.0; // 1 / (k sech^2 b)
};

} // namespace rindle
