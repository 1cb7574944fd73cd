// The standalone application started as a user starts it, on the test run's X display and
// with no audio device to open: it must show the editor and quit cleanly when asked.

#include <gtest/gtest.h>

// After the test framework: X11 defines names it uses.
#include "StandaloneApp.h"

namespace
{
using namespace standalone_app;

// The executable under test comes from the TOVI_STANDALONE_APP macro, so the test starts the same
// binary a user would.
const juce::String appPath { TOVI_STANDALONE_APP };

// Builds a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, the message a window manager
// sends when the user closes a window. XFlush pushes it out at once, because the test then only
// waits on the process and makes no further X call that would flush it.
void sendCloseRequest (Display* display, Window window)
{
    // Zero-initialised so every field not set below, such as the remaining data longs, goes out as
    // zero.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}
} // namespace

TEST (StandaloneApp, ShowsTheEditorWithoutAnAudioDeviceAndQuitsCleanlyWhenAsked)
{
    enum class Request
    {
        interrupt,
        closeWindow
    };

    struct Case
    {
        const char* name;
        Request request;
    };

    const Case cases[] {
        { "Ctrl-C in its terminal", Request::interrupt },
        { "the window manager's close request", Request::closeWindow },
    };

    const DisplayConnection connection;
    ASSERT_NE (connection.display, nullptr) << "no X display; run under xvfb-run";
    auto* display = connection.display;

    internWindowManagerAtoms (display);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own new, empty home directory, so settings saved by the first case
        // cannot satisfy the second. The ScopeGuard deletes the directory even when an ASSERT
        // leaves the case early.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tovi-standalone", "");
        ASSERT_TRUE (home.createDirectory());
        const juce::ScopeGuard removeHome { [home] { home.deleteRecursively(); } };

        App app (appPath, home);
        ASSERT_GT (app.pid, 0);

        std::optional<Window> window;
        Capture shot;

        // Polls every 100 ms for up to 30 s. Each round first fails if the app has already exited,
        // printing its log. It looks the window up by pid until it is found, then captures it and
        // stops once more than half its pixels are editor colours. A mapped window alone is not
        // enough, because it may not be painted yet.
        for (const auto end = Clock::now() + std::chrono::seconds (30); Clock::now() < end; std::this_thread::sleep_for (std::chrono::milliseconds (100)))
        {
            ASSERT_FALSE (app.waitForExit (std::chrono::seconds (0))) << app.log();

            if (! window)
                window = findWindow (display, app.pid);

            if (window)
            {
                shot = capture (display, *window);

                if (editorColourShare (shot) > 0.5)
                    break;
            }
        }

        // The loop also ends on timeout, so these checks report which condition was never reached:
        // no window, too small, or not yet showing the editor.
        ASSERT_TRUE (window.has_value()) << "no window titled " << title;
        EXPECT_GE (shot.width, 960);
        EXPECT_GE (shot.height, 560);
        EXPECT_GT (editorColourShare (shot), 0.5) << shot.width << " x " << shot.height << ", " << shot.colourCounts.size() << " colours";

        if (c.request == Request::interrupt)
            kill (app.pid, SIGINT);
        else
            sendCloseRequest (display, *window);

        // Holds no value if the process is still running after 20 s.
        const auto status = app.waitForExit (std::chrono::seconds (20));
        ASSERT_TRUE (status.has_value()) << "still running";
        // WIFEXITED is false when a signal ended the process, for example a SIGINT that was not
        // handled as a request to quit.
        EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0) << app.log();

        // Closing the window stores the plug-in's state with the application's settings.
        if (c.request == Request::closeWindow)
        {
            // The app was started with the temporary home, so its settings file is looked for
            // under that home's .config directory.
            const auto settings = juce::parseXML (home.getChildFile (".config").getChildFile (title + ".settings"));
            ASSERT_NE (settings, nullptr);

            juce::MemoryBlock state;
            // The stored state is the base64 text in the val attribute of the value whose name is
            // filterState. If several match, the last one wins.
            for (const auto* value : settings->getChildIterator())
                if (value->getStringAttribute ("name") == "filterState")
                    state.fromBase64Encoding (value->getStringAttribute ("val"));

            // At least four bytes are required, so the four-byte comparison below cannot read past
            // the decoded data.
            ASSERT_GE (state.getSize(), 4u);
            EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (state.getData()), 4), "VC2!");
        }
    }
}
