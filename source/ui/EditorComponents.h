#pragma once
// The panels and bars the editor owns (those in the tree; see PluginEditor.h).
#include "ui/PluginEditor.h"
#include "ui/panels/EQFreqView.h"
#include "ui/panels/EQPanel.h"

#if RINDLE_EDITOR_HAS_BARS
 #include "ui/BottomBar.h"
 #include "ui/TopBar.h"
#endif
#if RINDLE_EDITOR_HAS_INPUT_STRIPS
 #include "ui/controls/TrimMeterRow.h"
 #include "ui/panels/MicLinePanel.h"
#endif
