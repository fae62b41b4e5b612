#pragma once

#include <climits>

/** The editor settings, one line each: the processor's members, the process-wide session
    defaults, the host state, the preset files and the user default are all generated from this
    list, so adding a setting is adding a line here.

    X (type, name, default, lowest, highest, read, shared)
      name      the member and the state key, as written
      read      clamped  : a state value is truncated to an integer and limited to lowest..highest
                           (a bool reads any value as true or false)
                snappedDb: snapped to the nearest of 3, 6, 12 and 18 dB (a tie goes to the smaller)
                notRead  : written and stripped, but a state never sets it
      shared    session  : a new instance of the process starts from the last captured value
                instance : the instance's own

    The order is the order of the properties in the host state. */
#define RINDLE_UI_SETTINGS(X)                                                                                          \
 X (int, uiScalePercent, 100, 75, 200, clamped, session)                                                               \
 X (bool, uiEqCurveExpanded, false, 0, 1, clamped, session)                                                            \
 X (bool, uiEqKnobVisible, true, 0, 1, clamped, session)                                                               \
 X (bool, uiLanguageJa, false, 0, 1, clamped, session)                                                                 \
 X (bool, uiHelpMode, false, 0, 1, clamped, session)                                                                   \
 X (bool, uiPeakMode, false, 0, 1, clamped, session)                                                                   \
 X (bool, uiFftEnabled, true, 0, 1, clamped, session)                                                                  \
 X (int, uiFftSize, 1, 0, 2, clamped, session)                                                                         \
 X (int, uiOctCorr, 1, 0, 2, clamped, session)                                                                         \
 X (int, uiDbScale, 12, INT_MIN, INT_MAX, snappedDb, session)                                                          \
 X (int, uiFftViewCycle, 0, 0, 2, clamped, session)                                                                    \
 X (bool, editWhileBypassed, false, 0, 1, clamped, instance)                                                           \
 X (bool, impMorphVariable, false, 0, 1, notRead, instance)

namespace rindle::uisettings
{
enum Read
{
    clamped,
    snappedDb,
    notRead
};
enum Shared
{
    session,
    instance
};
} // namespace rindle::uisettings
