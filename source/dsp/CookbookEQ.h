#pragma once

namespace rindle
{

// Channel EQ engine. The frequency tables are shared with the parameter layout
// and the editor's knobs, so they live here as static constants.
class CookbookEQ
{
public:
    static constexpr float LF_PANEL_HZ[7] { 30.0f, 50.0f, 100.0f, 200.0f, 300.0f, 400.0f, 450.0f };
    static constexpr float LMF_HZ[2] { 50.0f, 2500.0f };
    static constexpr float HMF_HZ[2] { 600.0f, 18000.0f };
    static constexpr float HF_PANEL_HZ[7] { 1500.0f, 2000.0f, 5000.0f, 8000.0f, 10000.0f, 14000.0f, 16000.0f };
    static constexpr float LMF_BASE_HZ[7] { 200.0f, 300.0f, 800.0f, 1000.0f, 1500.0f, 2000.0f, 2500.0f };
    static constexpr float HMF_BASE_HZ[7] { 600.0f, 800.0f, 1500.0f, 3000.0f, 4500.0f, 6000.0f, 7000.0f };
};

} // namespace rindle
