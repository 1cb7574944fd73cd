#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_WINDOWS
 #include <fcntl.h>
 #include <io.h>
 #include <cstdio>
#endif

#if JUCE_LINUX
 #include <X11/Xlib.h>

// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the whole test run on the first of them.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif

#if JUCE_WINDOWS
    // Plain line ends: CTest reads the test list from this output when it runs it under Wine.
    _setmode (_fileno (stdout), _O_BINARY);
#endif

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
