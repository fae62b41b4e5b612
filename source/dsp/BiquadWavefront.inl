// Body of the two-channel cascade pass, written once over a vector width and compiled once per
// instruction-set variant. BiquadStereo.cpp includes this file inside its own namespace per
// variant, after defining there:
//   WF_TGT  the function attribute that enables the variant's instructions (may be empty);
//   V, IV   float and int vectors of W lanes, and constexpr int W (4 or 8).
// No include guard on purpose; include nothing here (the includer has done so already).
// A variant may run only the chain pass of BiquadSections.inl, so cascade may go unused there.
//
// The sample loop is a wavefront: stage j works on sample t - j at step t. A vector holds W / 2
// consecutive stages of both channels (lane 2g + c: stage g of the vector, channel c), so the
// flat per-stage arrays load straight into vectors. Every stage's input is an output of the step
// before, so all vectors of a step are independent, and each lane does exactly the arithmetic of
// its stage in process(). On the first and last S - 1 steps the lanes whose sample lies outside
// the block keep their state unchanged. Stages beyond the count are pass-throughs with zero state.

#define WF_INL WF_TGT inline __attribute__ ((always_inline))

template <int P>
struct Front
{
    static constexpr size_t N = static_cast<size_t> (P);
    V c0[N], c1[N], c2[N], f1[N], f2[N], z1[N], z2[N], y[N];
    IV stageOf[N];
    D2 d0, d1, d2, e1, e2, w1, w2;
};

WF_INL V loadV (const float* p)
{
    V v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

WF_INL void storeV (float* p, V v) { __builtin_memcpy (p, &v, sizeof (v)); }

// The input of a vector: the last stage's lanes of the vector before (or the new sample), then
// the outputs of its own stages but the last, all from the previous step.
template <typename T>
WF_INL T shiftIn (T before, T own)
{
    if constexpr (sizeof (T) == 4 * sizeof (float))
        return __builtin_shufflevector (before, own, 2, 3, 4, 5);
    else
        return __builtin_shufflevector (before, own, 6, 7, 8, 9, 10, 11, 12, 13);
}

template <int P, bool edge, bool withDouble>
WF_INL void step (Front<P>& s, int t, float* xa, float* xb, int num)
{
    constexpr int S = (W / 2) * P;
    V x0 {};
    if (t < num)
    {
        x0[W - 2] = xa[t];
        x0[W - 1] = xb[t];
    }
    V in[static_cast<size_t> (P)];
    in[0] = shiftIn (x0, s.y[0]);
    for (int p = 1; p < P; ++p)
        in[p] = shiftIn (s.y[p - 1], s.y[p]);
    for (int p = 0; p < P; ++p)
    {
        const V ny = s.c0[p] * in[p] + s.z1[p];
        const V n1 = (s.c1[p] * in[p] + s.z2[p]) - s.f1[p] * ny;
        const V n2 = s.c2[p] * in[p] - s.f2[p] * ny;
        if constexpr (edge)
        {
            const IV sample = t - s.stageOf[p];
            const IV on = (sample >= 0) & (sample < num);
            s.z1[p] = (V) (((IV) n1 & on) | ((IV) s.z1[p] & ~on));
            s.z2[p] = (V) (((IV) n2 & on) | ((IV) s.z2[p] & ~on));
        }
        else
        {
            s.z1[p] = n1;
            s.z2[p] = n2;
        }
        s.y[p] = ny;
    }
    const int out = t - (S - 1);
    if (out < 0)
        return;
    float ya = s.y[P - 1][W - 2], yb = s.y[P - 1][W - 1];
    if constexpr (withDouble)
    {
        const D2 din { (double) ya, (double) yb };
        const D2 dy = s.d0 * din + s.w1;
        s.w1 = s.w2 + s.d1 * din - s.e1 * dy;
        s.w2 = s.d2 * din - s.e2 * dy;
        ya = (float) dy[0];
        yb = (float) dy[1];
    }
    xa[out] = ya;
    xb[out] = yb;
}

template <int P, bool withDouble>
WF_TGT void wavefront (const Flat& f, float* xa, float* xb, int num, Flat& states, D2& w1, D2& w2) noexcept
{
    constexpr int S = (W / 2) * P;
    Front<P> s;
    for (int p = 0; p < P; ++p)
    {
        s.c0[p] = loadV (f.b0 + W * p);
        s.c1[p] = loadV (f.b1 + W * p);
        s.c2[p] = loadV (f.b2 + W * p);
        s.f1[p] = loadV (f.a1 + W * p);
        s.f2[p] = loadV (f.a2 + W * p);
        s.z1[p] = loadV (states.z1 + W * p);
        s.z2[p] = loadV (states.z2 + W * p);
        s.y[p] = V {};
        for (int l = 0; l < W; ++l)
            s.stageOf[p][l] = (W / 2) * p + l / 2;
    }
    s.d0 = f.d0;
    s.d1 = f.d1;
    s.d2 = f.d2;
    s.e1 = f.e1;
    s.e2 = f.e2;
    s.w1 = w1;
    s.w2 = w2;

    const int total = num + S - 1;
    const int head = std::min (S - 1, total);
    int t = 0;
    for (; t < head; ++t)
        step<P, true, withDouble> (s, t, xa, xb, num);
    for (; t < num; ++t)
        step<P, false, withDouble> (s, t, xa, xb, num);
    for (; t < total; ++t)
        step<P, true, withDouble> (s, t, xa, xb, num);

    for (int p = 0; p < P; ++p)
    {
        storeV (states.z1 + W * p, s.z1[p]);
        storeV (states.z2 + W * p, s.z2[p]);
    }
    w1 = s.w1;
    w2 = s.w2;
}

template <bool withDouble>
WF_TGT void runCascade (int count, const Flat& f, float* xa, float* xb, int num, Flat& states, D2& w1, D2& w2) noexcept
{
    constexpr int G = W / 2;
    switch ((count + G - 1) / G)
    {
        case 0:
            if constexpr (withDouble)
                wavefront<1, true> (f, xa, xb, num, states, w1, w2);
            break;
        case 1:
            wavefront<1, withDouble> (f, xa, xb, num, states, w1, w2);
            break;
        case 2:
            wavefront<2, withDouble> (f, xa, xb, num, states, w1, w2);
            break;
        case 3:
            if constexpr (W == 4)
                wavefront<3, withDouble> (f, xa, xb, num, states, w1, w2);
            break;
        default:
            if constexpr (W == 4)
                wavefront<4, withDouble> (f, xa, xb, num, states, w1, w2);
            break;
    }
}

[[maybe_unused]] WF_TGT void cascade (int count, const Flat& f, float* xa, float* xb, int num, Flat& states, D2& w1,
                                      D2& w2, bool withDouble) noexcept
{
    if (withDouble)
        runCascade<true> (count, f, xa, xb, num, states, w1, w2);
    else
        runCascade<false> (count, f, xa, xb, num, states, w1, w2);
}

#undef WF_INL
