// Body of the two-channel chain pass (single- and double-precision sections mixed), written once
// over a vector width and compiled once per instruction-set variant. BiquadStereo.cpp includes
// this file inside its own namespace per variant, after BiquadWavefront.inl (whose loadV, storeV
// and shiftIn it uses), with the same WF_TGT, V, IV and W.
// No include guard on purpose; include nothing here (the includer has done so already).
//
// The loop is a wavefront as in BiquadWavefront.inl: element e of the chain works on sample
// t - e at step t, taking what element e - 1 made at step t - 1. A float vector holds W / 2
// consecutive single-precision elements of both channels; a double-precision element may follow
// any vector, where it takes the vector's last lanes and hands its output on to the next vector.
// Every element of a step reads only values of the step before, so all of a step's work is
// independent. On the first and last steps the elements whose sample lies outside the block keep
// their state unchanged.

#define SC_INL WF_TGT inline __attribute__ ((always_inline))

template <int P>
struct ChainFront
{
    static constexpr size_t N = static_cast<size_t> (P);
    V c0[N], c1[N], c2[N], f1[N], f2[N], z1[N], z2[N], y[N];
    IV elementOf[N];
    // The double-precision element after vector p, where hasDouble[p].
    bool hasDouble[N];
    int doubleElement[N];
    D2 d0[N], d1[N], d2[N], e1[N], e2[N], w1[N], w2[N];
    F4 dOut[N]; // its last output in lanes 0 and 1
};

// The last two lanes of a vector, in lanes 0 and 1.
template <typename T>
SC_INL F4 tail2 (T v)
{
    if constexpr (sizeof (T) == 4 * sizeof (float))
        return __builtin_shufflevector (v, v, 2, 3, 2, 3);
    else
        return __builtin_shufflevector (v, v, 6, 7, 6, 7);
}

// v with its first two lanes replaced by lanes 0 and 1 of h.
template <typename T>
SC_INL T withHead (T v, F4 h)
{
    if constexpr (sizeof (T) == 4 * sizeof (float))
        return __builtin_shufflevector (v, h, 4, 5, 2, 3);
    else
    {
        const auto h8 = __builtin_shufflevector (h, h, 0, 1, 2, 3, 0, 1, 2, 3);
        return __builtin_shufflevector (v, h8, 8, 9, 2, 3, 4, 5, 6, 7);
    }
}

template <int P, bool edge>
SC_INL void chainStep (ChainFront<P>& s, int t, float* xa, float* xb, int num, int total)
{
    V x0 {};
    if (t < num)
    {
        x0[W - 2] = xa[t];
        x0[W - 1] = xb[t];
    }
    V in[static_cast<size_t> (P)];
    in[0] = shiftIn (x0, s.y[0]);
    for (int p = 1; p < P; ++p)
    {
        in[p] = shiftIn (s.y[p - 1], s.y[p]);
        if (s.hasDouble[p - 1])
            in[p] = withHead (in[p], s.dOut[p - 1]);
    }

    // Double elements take the last lanes of their vector from the step before.
    for (int p = 0; p < P; ++p)
    {
        if (! s.hasDouble[p])
            continue;
        if constexpr (edge)
        {
            const int sample = t - s.doubleElement[p];
            if (sample < 0 || sample >= num)
                continue;
        }
        const D2 din = widen2 (tail2 (s.y[p]));
        const D2 dy = s.d0[p] * din + s.w1[p];
        s.w1[p] = s.w2[p] + s.d1[p] * din - s.e1[p] * dy;
        s.w2[p] = s.d2[p] * din - s.e2[p] * dy;
        s.dOut[p] = narrow2 (dy);
    }

    for (int p = 0; p < P; ++p)
    {
        const V ny = s.c0[p] * in[p] + s.z1[p];
        const V n1 = (s.c1[p] * in[p] + s.z2[p]) - s.f1[p] * ny;
        const V n2 = s.c2[p] * in[p] - s.f2[p] * ny;
        if constexpr (edge)
        {
            const IV sample = t - s.elementOf[p];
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

    const int out = t - (total - 1);
    if (out < 0)
        return;
    const F4 last = s.hasDouble[P - 1] ? s.dOut[P - 1] : tail2 (s.y[P - 1]);
    xa[out] = last[0];
    xb[out] = last[1];
}

template <int P>
WF_TGT void chainFront (ChainLayout& c, float* xa, float* xb, int num) noexcept
{
    ChainFront<P> s;
    int element = 0;
    for (int p = 0; p < P; ++p)
    {
        s.c0[p] = loadV (c.b0 + W * p);
        s.c1[p] = loadV (c.b1 + W * p);
        s.c2[p] = loadV (c.b2 + W * p);
        s.f1[p] = loadV (c.a1 + W * p);
        s.f2[p] = loadV (c.a2 + W * p);
        s.z1[p] = loadV (c.z1 + W * p);
        s.z2[p] = loadV (c.z2 + W * p);
        s.y[p] = V {};
        for (int l = 0; l < W; ++l)
            s.elementOf[p][l] = element + l / 2;
        element += W / 2;
        s.hasDouble[p] = c.hasDouble[p];
        s.doubleElement[p] = element;
        s.dOut[p] = F4 {};
        s.d0[p] = c.d0[p];
        s.d1[p] = c.d1[p];
        s.d2[p] = c.d2[p];
        s.e1[p] = c.e1[p];
        s.e2[p] = c.e2[p];
        s.w1[p] = c.w1[p];
        s.w2[p] = c.w2[p];
        if (c.hasDouble[p])
            ++element;
    }

    const int depth = element; // elements in the chain
    const int total = num + depth - 1;
    const int head = std::min (depth - 1, total);
    int t = 0;
    for (; t < head; ++t)
        chainStep<P, true> (s, t, xa, xb, num, depth);
    for (; t < num; ++t)
        chainStep<P, false> (s, t, xa, xb, num, depth);
    for (; t < total; ++t)
        chainStep<P, true> (s, t, xa, xb, num, depth);

    for (int p = 0; p < P; ++p)
    {
        storeV (c.z1 + W * p, s.z1[p]);
        storeV (c.z2 + W * p, s.z2[p]);
        c.w1[p] = s.w1[p];
        c.w2[p] = s.w2[p];
    }
}

WF_TGT void chain (ChainLayout& c, float* xa, float* xb, int num) noexcept
{
    switch (c.numVectors)
    {
        case 1:
            chainFront<1> (c, xa, xb, num);
            break;
        case 2:
            chainFront<2> (c, xa, xb, num);
            break;
        case 3:
            chainFront<3> (c, xa, xb, num);
            break;
        case 4:
            chainFront<4> (c, xa, xb, num);
            break;
        case 5:
            chainFront<5> (c, xa, xb, num);
            break;
        case 6:
            chainFront<6> (c, xa, xb, num);
            break;
        case 7:
            chainFront<7> (c, xa, xb, num);
            break;
        case 8:
            chainFront<8> (c, xa, xb, num);
            break;
        default:
            break;
    }
}

#undef SC_INL
