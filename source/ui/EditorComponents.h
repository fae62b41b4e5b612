#pragma once
// The panels and bars the editor owns.
#include "ui/PluginEditor.h"
#include "ui/panels/EQFreqView.h"
#include "ui/panels/EQPanel.h"
#include "ui/BottomBar.h"
#include "ui/TopBar.h"
#include "ui/controls/TrimMeterRow.h"
#include "ui/panels/MicLinePanel.h"
