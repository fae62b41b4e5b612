/*
 * Drives real components in a real window: synthetic mouse and key events enter through the
 * window's peer, and pump() dispatches messages by hand while a test runs. SetUp() builds
 * processor, recorder and window in that order and TearDown() takes them down in reverse, because
 * the recorder is registered with the processor. show() must come before any input, as it gives
 * the window its peer. The mouse helpers all end in mouseEvent(), which stamps events from clockMs
 * and leaves the buttons in the global modifiers, where moveTo() finds them.
 */
#include "UiHarness.h"

#include "XPointer.h"
#include "ProcessorInternals.h"

namespace juce
{
// The Linux message loop's own dispatcher (juce_linux_Messaging.cpp): one pending message or
// X event, or false when none is waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace rindle::uitest
{
//==================================================================================================
GestureRecorder::GestureRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }

// Uses the processor reference, so the recorder has to be destroyed before the processor.
GestureRecorder::~GestureRecorder() { processor.removeListener (this); }

// A parameter without a string ID, or an index out of range (the array then yields null), is named
// by its index, such as "#3".
juce::String GestureRecorder::idOf (int index) const
{
    const auto& params = processor.getParameters();
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[index]))
        return withId->paramID;
    return "#" + juce::String (index);
}

void GestureRecorder::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    events.push_back ({ Kind::change, idOf (index), value });
}

void GestureRecorder::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    events.push_back ({ Kind::begin, idOf (index), 0.0f });
}

void GestureRecorder::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    events.push_back ({ Kind::end, idOf (index), 0.0f });
}

int GestureRecorder::count (Kind kind, const juce::String& id) const
{
    int n = 0;
    for (const auto& e : events)
        n += (e.kind == kind && e.id == id) ? 1 : 0;
    return n;
}

int GestureRecorder::total (Kind kind) const
{
    int n = 0;
    for (const auto& e : events)
        n += e.kind == kind ? 1 : 0;
    return n;
}

// Replays the events with `open` as the set of running gestures. Begin a, change a, change b, end
// a gives one fault, for b. Clearing the recorder in mid-gesture loses the begin, so the later
// changes and the end would then be reported.
juce::String GestureRecorder::problems() const
{
    juce::StringArray faults;
    juce::StringArray open;
    for (const auto& e : events)
    {
        switch (e.kind)
        {
            case Kind::begin:
                // A repeated begin is not added again, so `open` holds an ID at most once and one
                // end closes it: begin, begin, end is a single fault.
                if (open.contains (e.id))
                    faults.add ("gesture of " + e.id + " begun twice");
                else
                    open.add (e.id);
                break;
            case Kind::change:
                if (! open.contains (e.id))
                    faults.add ("change of " + e.id + " to " + juce::String (e.value) + " outside a gesture");
                break;
            case Kind::end:
                if (! open.contains (e.id))
                    faults.add ("gesture of " + e.id + " ended without a begin");
                open.removeString (e.id);
                break;
        }
    }
    for (const auto& id : open)
        faults.add ("gesture of " + id + " left open");
    return faults.joinIntoString ("\n");
}

//==================================================================================================
TestWindow::TestWindow()
{
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);
}

TestWindow::~TestWindow()
{
    // Deletes whatever is still attached. Components owned by a test must be detached first, as
    // closeWindow() does, or they would be deleted twice.
    deleteAllChildren();
    // The member lookAndFeel dies before the Component base, so the base must let go of it here.
    setLookAndFeel (nullptr);
}

void TestWindow::paint (juce::Graphics& g) { g.fillAll (juce::Colour (backdropArgb)); }

//==================================================================================================
juce::File snapshotFolder() { return juce::File (RINDLE_BINARY_DIR).getChildFile ("ui-snapshots"); }

namespace
{
// Where the harness clock of the last test ended.
juce::int64& lastClockMs()
{
    // Static because gtest builds a new fixture object for each test, while the clock has to carry
    // over within the process.
    static juce::int64 last = 0;
    return last;
}
} // namespace

// The recorder is attached after preparation and deferred work, so parameter changes made by these
// are not among its events.
void UiTest::SetUp()
{
    proc = std::make_unique<TamselProcessor>();
    proc->prepareToPlay (48000.0, 256);
    rindle::test::runDeferredWork (*proc);
    recorder = std::make_unique<GestureRecorder> (*proc);
    win = std::make_unique<TestWindow>();
    // The harness clock runs ahead of real time; keep it moving forward from test to test so
    // that no press of an earlier test counts towards a click of this one.
    clockMs = juce::jmax (juce::Time::currentTimeMillis(), lastClockMs() + 10000);
}

void UiTest::TearDown()
{
    lastClockMs() = clockMs;
    // The window closes while the processor still exists, and the pump after it runs messages the
    // closing left behind before anything they may use is gone.
    closeWindow();
    pump();
    recorder.reset();
    if (proc != nullptr)
        proc->releaseResources();
    proc.reset();
}

void UiTest::closeWindow()
{
    // Makes a second call harmless: a test may close the window itself and TearDown() closes it
    // again. Input helpers and show() must not be called afterwards, since they dereference win.
    if (win == nullptr)
        return;
    // The test owns what it showed: take it out before the window goes.
    while (win->getNumChildComponents() > 0)
        win->removeChildComponent (0);
    win->removeFromDesktop();
    win.reset();
}

// May be called again to put another component beside the first; the window is then resized to the
// new arguments but keeps its peer.
void UiTest::show (juce::Component& component, juce::Rectangle<int> boundsInWindow, int windowWidth, int windowHeight)
{
    // The window gets its size before the child is added and laid out, so a child that reads the
    // window width while being laid out sees the final one.
    win->setBounds (0, 0, windowWidth, windowHeight);
    win->addAndMakeVisible (component);
    component.setBounds (boundsInWindow);
    if (! win->isOnDesktop())
    {
        win->addToDesktop (0);
        win->setVisible (true);
    }
    // Let the server map the window: keyboard focus needs a viewable window.
    pump (100);
}

void UiTest::resizeWindow (int width, int height)
{
    win->setSize (width, height);
    pump();
}

void UiTest::mouseEvent (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    auto* peer = win->getPeer();
    // The assertion leaves just this function; the calling helper goes on to its next event.
    ASSERT_NE (peer, nullptr) << "show() the component first";
    // The peer expects window coordinates: (29, 14) in a component placed at (100, 100) becomes
    // (129, 114).
    const auto inWindow = win->getLocalPoint (&target, pos);
    juce::ModifierKeys::currentModifiers = mods;
    clockMs += 20;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            clockMs);
    pump();
}

namespace
{
// Ctrl alone becomes ctrl plus left, while a right button passed in stays the sole button.
juce::ModifierKeys withButton (juce::ModifierKeys mods)
{
    if (! mods.isAnyMouseButtonDown())
        mods = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    return mods;
}

juce::ModifierKeys withoutButtons (juce::ModifierKeys mods) { return mods.withoutMouseButtons(); }
} // namespace

void UiTest::press (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    mouseEvent (target, pos, withoutButtons (mods)); // arrive first, as a real pointer does
    mouseEvent (target, pos, withButton (mods));
}

void UiTest::moveTo (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    // While a button is held the move is a drag; the held buttons are those of the last press.
    const auto held = juce::ModifierKeys::currentModifiers;
    // Copies the button bits alone: after a ctrl-left press, a move without modifiers is a plain
    // left drag.
    if (held.isAnyMouseButtonDown() && ! mods.isAnyMouseButtonDown())
        mods = mods.withFlags (held.getRawFlags() & juce::ModifierKeys::allMouseButtonModifiers);
    mouseEvent (target, pos, mods);
}

void UiTest::release (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    mouseEvent (target, pos, withoutButtons (mods));
}

void UiTest::click (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    press (target, pos, mods);
    release (target, pos, mods);
}

// A click is three events of 20 ms (arrive, down, up), so the two presses lie 60 ms apart, within
// the double-click time.
void UiTest::doubleClick (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods)
{
    click (target, pos, mods);
    click (target, pos, mods);
}

void UiTest::drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps,
                   juce::ModifierKeys mods)
{
    press (target, from, mods);
    // Guards the division below. The last step has factor 1 and lands on `to`, so the release adds
    // no movement.
    steps = juce::jmax (1, steps);
    for (int i = 1; i <= steps; ++i)
        moveTo (target, from + (to - from) * ((float) i / (float) steps), withButton (mods));
    release (target, to, mods);
}

// Returns whether the key was consumed; false also when the window has no peer.
bool UiTest::key (const juce::KeyPress& keyPress)
{
    auto* peer = win->getPeer();
    if (peer == nullptr)
        return false;
    const bool used = peer->handleKeyPress (keyPress);
    pump();
    return used;
}

void UiTest::typeText (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        key (juce::KeyPress ((int) c, juce::ModifierKeys(), c));
    }
}

void UiTest::focusOn (juce::Component& component)
{
    component.setWantsKeyboardFocus (true);
    component.grabKeyboardFocus();
    pump();
}

// Drains the queue before looking at the deadline, so pump (0) still makes one full pass.
void UiTest::pump (int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);
    for (;;)
    {
        // The cap lets the deadline be checked even when messages keep posting new ones.
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            break;
        juce::Thread::sleep (2);
    }
}

void UiTest::warpPointer (juce::Component& target, juce::Point<float> pos)
{
    // X takes whole screen pixels. The warp uses a separate X connection, so the pump afterwards
    // gives JUCE time to receive the resulting events on its own.
    const auto screen = target.localPointToGlobal (pos).roundToInt();
    warpXPointer (screen.x, screen.y);
    pump (20);
}

juce::Image UiTest::snapshot (juce::Component& component, const juce::String& name, float pixelScale, bool onBackdrop)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, pixelScale);
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return image; // nothing to write (PNG has no empty images)
    if (onBackdrop)
    {
        // Left uncleared, because fillAll() covers it completely.
        juce::Image flat (juce::Image::ARGB, image.getWidth(), image.getHeight(), false);
        juce::Graphics g (flat);
        g.fillAll (juce::Colour (TestWindow::backdropArgb));
        g.drawImageAt (image, 0, 0);
        image = flat;
    }
    const auto folder = snapshotFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an older snapshot of this name has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // A file that cannot be opened is skipped; the image is still returned, so pixel checks do not
    // depend on the disk.
    if (out.openedOk())
        png.writeImageToStream (image, out);
    return image;
}
} // namespace rindle::uitest
