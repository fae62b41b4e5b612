/*
 * Turns a gradient into an in-place parameter update, using two running averages per weight and a
 * step count carried between calls, so one instance belongs to one parameter vector.
 */
#pragma once

// Adam (Kingma and Ba, 2015) over a flat float parameter vector, with global-norm clipping.

#include <cmath>
#include <vector>

namespace builder
{

struct Adam
{
    std::vector<float> m, v;
    double beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
    long step = 0;

    explicit Adam (size_t n) : m (n, 0.0f), v (n, 0.0f) {}

    // Returns the gradient norm before clipping.
    double apply (std::vector<float>& p, std::vector<float>& g, double lr, double clip)
    {
        double sq = 0.0;
        for (float x : g)
            sq += static_cast<double> (x) * x;
        const double norm = std::sqrt (sq);
        // Clipping keeps the direction: norm 5 with clip 1 scales by 0.2, and clip 0 turns it off.
        const double scale = (clip > 0.0 && norm > clip) ? clip / norm : 1.0;
        ++step;
        const double c1 = 1.0 - std::pow (beta1, static_cast<double> (step));
        const double c2 = 1.0 - std::pow (beta2, static_cast<double> (step));
        // Both bias corrections sit in the rate: at step 1, c1 = 0.1 and c2 = 0.001 give about
        // 0.316 lr.
        const float a = static_cast<float> (lr * std::sqrt (c2) / c1);
        const float b1 = static_cast<float> (beta1), b2 = static_cast<float> (beta2);
        for (size_t i = 0; i < p.size(); ++i)
        {
            const float gi = static_cast<float> (g[i] * scale);
            m[i] = b1 * m[i] + (1.0f - b1) * gi;
            v[i] = b2 * v[i] + (1.0f - b2) * gi * gi;
            p[i] -= a * m[i] / (std::sqrt (v[i]) + static_cast<float> (eps));
        }
        return norm;
    }
};

} // namespace builder
