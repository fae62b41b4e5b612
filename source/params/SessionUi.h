#pragma once

#include <atomic>

namespace qrui
{

/** Editor settings last captured by any instance of this process. A new instance takes them
    over after its user default, so a second window opens the way the user left the first one.
    Every field is exchanged on its own, without a lock; `valid` is set last by the writer. */
struct SessionUiDefaults
{
    std::atomic<bool> valid { false };
    std::atomic<int> uiScalePercent { 100 };
    std::atomic<bool> uiEqCurveExpanded { false };
    std::atomic<bool> uiEqKnobVisible { true };
    std::atomic<bool> uiLanguageJa { false };
    std::atomic<bool> uiHelpMode { false };
    std::atomic<bool> uiPeakMode { false };
    std::atomic<bool> uiFftEnabled { true };
    std::atomic<int> uiFftSize { 1 };
    std::atomic<int> uiOctCorr { 1 };
    std::atomic<int> uiDbScale { 12 };
    std::atomic<int> uiFftViewCycle { 0 };
};

/** The process-wide record, shared by every instance. */
SessionUiDefaults& sessionUi();

} // namespace qrui
