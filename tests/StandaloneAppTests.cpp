// The standalone application started as a user starts it, on the test run's X display and
// with no audio device to open: it must show the editor and quit cleanly when asked.

#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
const juce::String appPath { TOVI_STANDALONE_APP };
const juce::String title { "TOVI DORORUV DEVOZ" };

using Clock = std::chrono::steady_clock;

// The application in a home folder of its own, so its settings land there and not in the user's.
class App
{
public:
    explicit App (const juce::File& home)
    {
        std::vector<std::string> environment { "HOME=" + home.getFullPathName().toStdString() };

        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (! juce::String (*variable).startsWith ("HOME="))
                environment.emplace_back (*variable);

        std::vector<char*> environmentPointers;

        for (auto& variable : environment)
            environmentPointers.push_back (variable.data());

        environmentPointers.push_back (nullptr);

        const auto path = appPath.toStdString();
        const auto logPath = home.getChildFile ("app.log").getFullPathName().toStdString();
        std::vector<char*> arguments { const_cast<char*> (path.c_str()), nullptr };

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&files, 1, 2);

        if (posix_spawn (&pid, path.c_str(), &files, nullptr, arguments.data(), environmentPointers.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&files);
    }

    ~App()
    {
        if (pid > 0 && ! exitStatus)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    // The wait status once it has ended, or nothing if it is still running after the timeout.
    std::optional<int> waitForExit (std::chrono::seconds timeout)
    {
        for (const auto end = Clock::now() + timeout; ! exitStatus && Clock::now() < end;)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
                exitStatus = status;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return exitStatus;
    }

    pid_t pid = -1;

private:
    std::optional<int> exitStatus;
};

struct DisplayConnection
{
    DisplayConnection() : display (XOpenDisplay (nullptr)) {}
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* const display;
};

long windowPid (Display* display, Window window)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;

    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 32 && count == 1)
            pid = *reinterpret_cast<long*> (data);

        XFree (data);
    }

    return pid;
}

// The application's top-level window once it is on screen.
std::optional<Window> findWindow (Display* display, pid_t pid)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return found;

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        // The framework writes the title as UTF-8, which XFetchName does not return.
        XTextProperty name {};
        XWindowAttributes attributes {};

        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            if (juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems) == title
                && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable && windowPid (display, children[i]) == pid)
                found = children[i];

            XFree (name.value);
        }
    }

    XFree (children);
    return found;
}

struct Capture
{
    int width = 0;
    int height = 0;
    std::map<juce::uint32, int> colourCounts; // 0xRRGGBB
};

Capture capture (Display* display, Window window)
{
    Capture result;
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return result;

    auto* image = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return result;

    result.width = attributes.width;
    result.height = attributes.height;

    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x)
            ++result.colourCounts[(juce::uint32) XGetPixel (image, x, y) & 0xffffffu];

    XDestroyImage (image);
    return result;
}

// The editor fills most of the window with its own background and panel colours; the
// wrapper's frame and an empty window have neither.
double editorColourShare (const Capture& shot)
{
    int count = 0;

    for (const auto& colour : { ToviPalette::bg, ToviPalette::panel })
    {
        const auto found = shot.colourCounts.find (colour.getARGB() & 0xffffffu);
        count += found != shot.colourCounts.end() ? found->second : 0;
    }

    return shot.width * shot.height > 0 ? (double) count / (shot.width * shot.height) : 0.0;
}

void sendCloseRequest (Display* display, Window window)
{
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

    // The framework looks these up without creating them; on a desktop the window manager has
    // made them long before, on a bare X server nobody has.
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tovi-standalone", "");
        ASSERT_TRUE (home.createDirectory());
        const juce::ScopeGuard removeHome { [home] { home.deleteRecursively(); } };

        App app (home);
        ASSERT_GT (app.pid, 0);

        std::optional<Window> window;
        Capture shot;

        for (const auto end = Clock::now() + std::chrono::seconds (30); Clock::now() < end; std::this_thread::sleep_for (std::chrono::milliseconds (100)))
        {
            ASSERT_FALSE (app.waitForExit (std::chrono::seconds (0))) << home.getChildFile ("app.log").loadFileAsString();

            if (! window)
                window = findWindow (display, app.pid);

            if (window)
            {
                shot = capture (display, *window);

                if (editorColourShare (shot) > 0.5)
                    break;
            }
        }

        ASSERT_TRUE (window.has_value()) << "no window titled " << title;
        EXPECT_GE (shot.width, 960);
        EXPECT_GE (shot.height, 560);
        EXPECT_GT (editorColourShare (shot), 0.5) << shot.width << " x " << shot.height << ", " << shot.colourCounts.size() << " colours";

        if (c.request == Request::interrupt)
            kill (app.pid, SIGINT);
        else
            sendCloseRequest (display, *window);

        const auto status = app.waitForExit (std::chrono::seconds (20));
        ASSERT_TRUE (status.has_value()) << "still running";
        EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0) << home.getChildFile ("app.log").loadFileAsString();

        // Closing the window stores the plug-in's state with the application's settings.
        if (c.request == Request::closeWindow)
        {
            const auto settings = juce::parseXML (home.getChildFile (".config").getChildFile (title + ".settings"));
            ASSERT_NE (settings, nullptr);

            juce::MemoryBlock state;
            for (const auto* value : settings->getChildIterator())
                if (value->getStringAttribute ("name") == "filterState")
                    state.fromBase64Encoding (value->getStringAttribute ("val"));

            ASSERT_GE (state.getSize(), 4u);
            EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (state.getData()), 4), "VC2!");
        }
    }
}
