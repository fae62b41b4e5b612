#pragma once
/*  The UI test harness: real components, a real prepared processor, a private X server.

    Writing a UI test
    -----------------
    Derive from `rindle::uitest::UiTest` (TEST_F). Each test process runs its own Xvfb with the
    lenient X error handler installed before JUCE starts (UiTestMain.cpp), its own temporary
    HOME, and the fixture gives every test a fresh processor prepared at 48 kHz / 256.

        TEST_F (UiTest, MyKnobDrags)
        {
            rindle::KnobComponent knob (rindle::KnobComponent::Standard);
            juce::AudioProcessorValueTreeState::SliderAttachment att (processor().apvts, "lfGain", knob);
            show (knob, { 20, 20, 120, 120 });           // in a 1100 x 700 window (UI scale 1)
            gestures().clear();
            drag (knob, { 60, 60 }, { 60, 20 });           // press, moves in steps, release
            EXPECT_TRUE (gestures().balanced()) << gestures().problems();
            EXPECT_EQ (gestures().begins ("lfGain"), 1);
            snapshot (window(), "my-knob", 2.0f);         // build/ui-snapshots/my-knob.png
        }

    - show (component, bounds, windowWidth, windowHeight): puts the component into a desktop
      window that carries the editor's look-and-feel. The window width sets the UI scale that
      controls compute (width / 1100): pass 825, 1100, 1650 or 2200 for 75 .. 200 %.
    - Mouse: press / moveTo / release / click / doubleClick / drag, positions in the target's
      own coordinates, optional modifiers (juce::ModifierKeys::rightButtonModifier,
      ctrlModifier, altModifier ...; the left button is added when no button is given). Events
      go through the window's ComponentPeer::handleMouseEvent, so JUCE's hit testing, drag
      threshold and click counting run; each event is stamped with a harness clock that moves
      on by 20 ms per event (advance (ms) moves it further; a double-click needs the two presses
      within 400 ms and 8 px).
    - Keys: key (juce::KeyPress) goes through handleKeyPress to the focused component;
      typeText ("12.5") types characters; focusOn (component) moves keyboard focus.
    - pump (ms): runs pending messages (callAsync, async updates, timers) for a while.
    - warpPointer (target, pos): moves the real X pointer where code reads the pointer position
      itself (Desktop::getMousePosition and the like); mouse events do not move it.
    - gestures(): a recorder (AudioProcessorListener) of every parameter change and change
      gesture; balanced() checks that every change lies in one open gesture of its parameter
      and that every gesture was begun and ended once; problems() says what was wrong.
    - snapshot (component, name, pixelScale): writes a PNG of any component at any pixel scale
      into <build>/ui-snapshots/ and returns the image (over the window's dark backdrop; pass
      onBackdrop false to keep transparency).
*/
#include "processor/PluginProcessor.h"
#include "ui/controls/CustomLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace rindle::uitest
{
/** Every parameter change and change gesture that the processor tells its listeners. */
class GestureRecorder : public juce::AudioProcessorListener
{
public:
    enum class Kind
    {
        begin,
        change,
        end
    };
    struct Event
    {
        Kind kind;
        juce::String id;
        float value;
    };

    explicit GestureRecorder (juce::AudioProcessor& processor);
    ~GestureRecorder() override;

    void clear() { events.clear(); }
    const std::vector<Event>& all() const { return events; }

    int begins (const juce::String& id) const { return count (Kind::begin, id); }
    int ends (const juce::String& id) const { return count (Kind::end, id); }
    int changes (const juce::String& id) const { return count (Kind::change, id); }
    /** Gesture begins, changes and ends of every parameter together. */
    int total (Kind kind) const;

    /** True when every change lies in an open gesture of its parameter, no gesture is begun
        twice without an end, and none is left open. */
    bool balanced() const { return problems().isEmpty(); }
    /** What broke the balance, one line per fault; empty when balanced. */
    juce::String problems() const;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

private:
    int count (Kind kind, const juce::String& id) const;
    juce::String idOf (int index) const;

    juce::AudioProcessor& processor;
    std::vector<Event> events;
};

/** The desktop window a test shows its components in; it carries the editor's look-and-feel. */
class TestWindow : public juce::Component
{
public:
    TestWindow();
    ~TestWindow() override;
    void paint (juce::Graphics& g) override;

    static constexpr juce::uint32 backdropArgb = 0xff2a2f4a;
    CustomLookAndFeel lookAndFeel;
};

class UiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TamselProcessor& processor() { return *proc; }
    GestureRecorder& gestures() { return *recorder; }
    TestWindow& window() { return *win; }
    /** Closes the window (deleting nothing the test owns) as a host closing the editor would. */
    void closeWindow();

    void show (juce::Component& component, juce::Rectangle<int> boundsInWindow, int windowWidth = 1100,
               int windowHeight = 700);
    /** Resizes the window (the UI scale follows its width) and lays out again. */
    void resizeWindow (int width, int height);

    void press (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {});
    void moveTo (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {});
    void release (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {});
    void click (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {});
    void doubleClick (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {});
    /** Press at from, move to `to` in `steps` equal moves, release there. */
    void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps = 8,
               juce::ModifierKeys mods = {});
    void advance (int milliseconds) { clockMs += milliseconds; }

    bool key (const juce::KeyPress& keyPress);
    void typeText (const juce::String& text);
    void focusOn (juce::Component& component);

    void pump (int milliseconds = 0);
    void warpPointer (juce::Component& target, juce::Point<float> pos);

    /** The component painted at the pixel scale, over the window's dark backdrop unless
        onBackdrop is false (then transparent where the component draws nothing). */
    juce::Image snapshot (juce::Component& component, const juce::String& name, float pixelScale = 1.0f,
                          bool onBackdrop = true);

private:
    void mouseEvent (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods);

    std::unique_ptr<TamselProcessor> proc;
    std::unique_ptr<GestureRecorder> recorder;
    std::unique_ptr<TestWindow> win;
    juce::int64 clockMs = 0;
};

/** Folder the snapshots are written to (<build>/ui-snapshots). */
juce::File snapshotFolder();
} // namespace rindle::uitest
