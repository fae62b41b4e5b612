#include "dsp/InputStageReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rindle
{

namespace
{
constexpr double twoPi = 6.28318530717958647692;

std::string fmt (const char* pattern, double v)
{
    char buf[64];
    std::snprintf (buf, sizeof (buf), pattern, v);
    return buf;
}
} // namespace

InputStageReference::InputStageReference (const Components& c) noexcept : comp (c)
{
    der.divider = comp.inputOhms / (comp.sourceOhms + comp.inputOhms);
    der.theveninOhms = comp.sourceOhms * comp.inputOhms / (comp.sourceOhms + comp.inputOhms);
    der.coreWeight = der.theveninOhms / (twoPi * comp.referenceHz * comp.magnetisingH);
    der.ampK = comp.ampDrive / der.divider;
    tanhB = std::tanh (comp.ampBias);
    slopeNorm = 1.0 / (der.ampK * (1.0 - tanhB * tanhB));
}

InputStageReference::Components InputStageReference::components (Path path, Ch ch) noexcept
{
    // Mic paths: a 150 ohm dynamic microphone into 300 ohm (low) or 1200 ohm (high), through
    // a step-up transformer with about 6 H of primary inductance. Line: a 600 ohm driver into
    // a 10 kohm bridging input and a line transformer with a much larger inductance.
    // Static curves are evaluated at 100 Hz, where a transformer's colour is heard.
    Components c {};
    switch (path)
    {
        case SoftSatLUT::MicHi:
            c = { 150.0, 1200.0, 6.0, 100.0, 1.15, 0.08, 0.06 };
            break;
        case SoftSatLUT::Line:
            c = { 600.0, 10000.0, 90.0, 100.0, 1.35, 0.10, 0.05 };
            break;
        case SoftSatLUT::MicLo:
        default:
            c = { 150.0, 300.0, 6.0, 100.0, 1.15, 0.08, 0.06 };
            break;
    }

    // Memory: a dynamic microphone's voice coil of 1.5 mH (the line driver has none); the
    // amplifier's bias moves by up to 60 % of its offset at full rectified level.
    c.coilH = path == SoftSatLUT::Line ? 0.0 : 1.5e-3;
    c.biasShift = 0.6;
    c.biasAttackMs = 2.0;
    c.biasReleaseMs = 120.0;

    // The right channel's parts sit a few percent from the left's: a little more primary
    // inductance (less core distortion), a slightly hotter and more offset amplifier, a little
    // more series inductance in its cable and coil, a quicker bias recovery.
    if (ch == SoftSatLUT::Right)
    {
        c.magnetisingH *= 1.04;
        c.ampDrive *= 1.03;
        c.ampBias *= 1.08;
        c.coilH *= 1.05;
        c.biasReleaseMs *= 0.9;
    }
    return c;
}

double InputStageReference::coreStage (double x) const noexcept
{
    const double c = comp.coreFullScale;
    const double phi = c * x;
    return x - der.coreWeight * (phi - std::tanh (phi)) / c;
}

double InputStageReference::amplifierStage (double v) const noexcept
{
    return (std::tanh (der.ampK * v + comp.ampBias) - tanhB) * slopeNorm;
}

// ---------------------------------------------------------------------------------------------
// Model with memory

InputStageReference::Dynamic::Dynamic (const InputStageReference& r, double sampleRate, Options options) noexcept
    : ref (&r), opt (options)
{
    const double fs = std::max (sampleRate, 1.0);
    const auto& c = r.comp;

    // Coil divider: analog 1 / (1 + s Lc / (Zs + Zin)), corner fc. The bilinear transform is
    // matched to the analog magnitude at 10 kHz (the corner itself may lie above Nyquist).
    if (opt.sourceCoil && c.coilH > 0.0)
    {
        const double fc = (c.sourceOhms + c.inputOhms) / (twoPi * c.coilH);
        const double fm = std::min (10000.0, 0.4 * fs);
        const double tc = std::tan (0.5 * twoPi * fm / fs) * fc / fm; // tan(pi fc' / fs)
        const double k = 1.0 / tc;                                    // bilinear: s -> k (1 - z^-1)/(1 + z^-1)
        coilB0 = coilB1 = 1.0 / (1.0 + k);
        coilA1 = (1.0 - k) / (1.0 + k);
    }
    fluxGain = c.coreFullScale * twoPi * c.referenceHz / (2.0 * fs);
    dropGain = r.der.coreWeight / c.coreFullScale;
    envAttack = std::exp (-1000.0 / (c.biasAttackMs * fs));
    envRelease = std::exp (-1000.0 / (c.biasReleaseMs * fs));
    reset();
}

void InputStageReference::Dynamic::reset() noexcept
{
    coilX1 = coilY1 = 0.0;
    phi = vPrev = 0.0;
    env = 0.0;
}

double InputStageReference::Dynamic::process (double x) noexcept
{
    if (! std::isfinite (x))
        x = 0.0;
    const auto& c = ref->comp;

    // Source: the coil divider (unity at low frequencies).
    double u = x;
    if (opt.sourceCoil && c.coilH > 0.0)
    {
        u = coilB0 * x + coilB1 * coilX1 - coilA1 * coilY1;
        coilX1 = x;
        coilY1 = u;
    }

    // Core.
    double v;
    if (opt.coreMemory)
    {
        // phi_n = phi_{n-1} + g (v_{n-1} + v_n), v_n = u_n - a (2 phi_n - tanh phi_n):
        // F(phi) = phi + g a (2 phi - tanh phi) - rhs = 0, F' >= 1 + g a, monotone.
        const double g = fluxGain, a = dropGain;
        const double rhs = phi + g * (vPrev + u);
        double p = phi;
        for (int it = 0; it < 4; ++it)
        {
            const double th = std::tanh (p);
            const double f = p + g * a * (2.0 * p - th) - rhs;
            const double df = 1.0 + g * a * (1.0 + th * th);
            p -= f / df;
        }
        phi = p;
        v = u - a * (2.0 * p - std::tanh (p));
        vPrev = v;
    }
    else
    {
        v = ref->coreStage (u);
    }

    // Amplifier around a moving operating point.
    double b = c.ampBias;
    if (opt.biasShift)
    {
        const double level = std::abs (v);
        env = level + (level > env ? envAttack : envRelease) * (env - level);
        b = c.ampBias * (1.0 - c.biasShift * std::min (env, 1.5));
    }
    return (std::tanh (ref->der.ampK * v + b) - std::tanh (b)) * ref->slopeNorm;
}

void InputStageReference::Dynamic::process (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float> (process (static_cast<double> (in[i])));
}

std::vector<double> InputStageReference::residualTable() const
{
    std::vector<double> r (static_cast<size_t> (tablePoints));
    for (int i = 0; i < tablePoints; ++i)
        r[static_cast<size_t> (i)] = staticResidual (tableAxis (i));
    // The curve passes through the origin analytically; pin it against rounding.
    r[static_cast<size_t> ((tablePoints - 1) / 2)] = 0.0;
    return r;
}

std::string InputStageReference::assetFileName (Path path, Ch ch)
{
    const char* p = path == SoftSatLUT::MicHi ? "MicHiIn" : (path == SoftSatLUT::Line ? "LineIn" : "MicLoIn");
    return std::string (p) + (ch == SoftSatLUT::Right ? "_R" : "_L") + "_lut.json";
}

std::string InputStageReference::residualTableJson (Path path, Ch ch)
{
    const InputStageReference ref = forPath (path, ch);
    const auto res = ref.residualTable();
    double maxAbs = 0.0;
    for (double v : res)
        maxAbs = std::max (maxAbs, std::abs (v));

    const auto& c = ref.getComponents();
    const auto& d = ref.getDerived();
    const char* pathName = path == SoftSatLUT::MicHi ? "mic_hi" : (path == SoftSatLUT::Line ? "line" : "mic_lo");

    std::string s;
    s.reserve (160000);
    s += "{\n";
    s += "  \"format\": \"standard_static_waveshaper_1d\",\n";
    s += std::string ("  \"path\": \"") + pathName + "\",\n";
    s += std::string ("  \"channel\": \"") + (ch == SoftSatLUT::Right ? "right" : "left") + "\",\n";
    s += "  \"source\": \"static curve of the input-stage reference model (tools/gen_residual_tables)\",\n";
    s += "  \"reference\": {";
    s += "\"source_ohms\": " + fmt ("%.10g", c.sourceOhms);
    s += ", \"input_ohms\": " + fmt ("%.10g", c.inputOhms);
    s += ", \"magnetising_h\": " + fmt ("%.10g", c.magnetisingH);
    s += ", \"reference_hz\": " + fmt ("%.10g", c.referenceHz);
    s += ", \"core_full_scale\": " + fmt ("%.10g", c.coreFullScale);
    s += ", \"amp_drive\": " + fmt ("%.10g", c.ampDrive);
    s += ", \"amp_bias\": " + fmt ("%.10g", c.ampBias);
    s += ", \"divider\": " + fmt ("%.10g", d.divider);
    s += ", \"core_weight\": " + fmt ("%.10g", d.coreWeight);
    s += ", \"amp_k\": " + fmt ("%.10g", d.ampK);
    s += "},\n";
    s += "  \"points\": " + std::to_string (tablePoints) + ",\n";
    s += "  \"max_abs_residual\": " + fmt ("%.6g", maxAbs) + ",\n";

    s += "  \"x_axis\": [";
    for (int i = 0; i < tablePoints; ++i)
    {
        if (i > 0)
            s += (i % 16 == 0) ? ",\n    " : ", ";
        s += fmt ("%.12g", tableAxis (i));
    }
    s += "],\n";

    s += "  \"residual\": [";
    for (int i = 0; i < tablePoints; ++i)
    {
        if (i > 0)
            s += (i % 8 == 0) ? ",\n    " : ", ";
        s += fmt ("%.10g", res[static_cast<size_t> (i)]);
    }
    s += "]\n}\n";
    return s;
}

} // namespace rindle
