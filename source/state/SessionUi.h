#pragma once

#include "params/UiSettings.h"

#include <atomic>

namespace qrui
{

/** Editor settings last captured by any instance of this process. A new instance takes them
    over after its user default, so a second window opens the way the user left the first one.
    Every field is exchanged on its own, without a lock; `valid` is set last by the writer. */
struct SessionUiDefaults
{
    std::atomic<bool> valid { false };
    // Every editor setting has its field; only those shared by the session are exchanged.
#define RINDLE_UI_SETTING_FIELD(type, name, def, lo, hi, read, shared) std::atomic<type> name { def };
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_FIELD)
#undef RINDLE_UI_SETTING_FIELD
};

/** The process-wide record, shared by every instance. */
SessionUiDefaults& sessionUi();

} // namespace qrui
