#pragma once

// The standalone application started as a user starts it, and its window found on the test
// run's X display.

#include "PluginEditor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace standalone_app
{
inline const juce::String title { "TOVI DORORUV DEVOZ" };

using Clock = std::chrono::steady_clock;

// The application in a home folder of its own, so its settings land there and not in the
// user's; `extraEnvironment` holds further NAME=value entries. Its output goes to app.log there.
class App
{
public:
    App (const juce::String& path, const juce::File& home, const std::vector<std::string>& extraEnvironment = {})
        : logFile (home.getChildFile ("app.log"))
    {
        std::vector<std::string> environment { "HOME=" + home.getFullPathName().toStdString() };
        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());

        const auto isReplaced = [&environment] (const juce::String& variable)
        {
            for (const auto& entry : environment)
                if (variable.startsWith (juce::String (entry).upToFirstOccurrenceOf ("=", true, false)))
                    return true;

            return false;
        };

        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (! isReplaced (*variable))
                environment.emplace_back (*variable);

        std::vector<char*> environmentPointers;

        for (auto& variable : environment)
            environmentPointers.push_back (variable.data());

        environmentPointers.push_back (nullptr);

        const auto program = path.toStdString();
        const auto logPath = logFile.getFullPathName().toStdString();
        std::vector<char*> arguments { const_cast<char*> (program.c_str()), nullptr };

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&files, 1, 2);

        if (posix_spawn (&pid, program.c_str(), &files, nullptr, arguments.data(), environmentPointers.data()) != 0)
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
    std::optional<int> waitForExit (std::chrono::milliseconds timeout)
    {
        for (const auto end = Clock::now() + timeout; ! exitStatus;)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
                exitStatus = status;
            else if (Clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return exitStatus;
    }

    juce::String log() const { return logFile.loadFileAsString(); }

    pid_t pid = -1;

private:
    juce::File logFile;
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

inline long windowPid (Display* display, Window window)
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
inline std::optional<Window> findWindow (Display* display, pid_t pid)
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

inline Capture capture (Display* display, Window window)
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
inline double editorColourShare (const Capture& shot)
{
    int count = 0;

    for (const auto& colour : { ToviPalette::bg, ToviPalette::panel })
    {
        const auto found = shot.colourCounts.find (colour.getARGB() & 0xffffffu);
        count += found != shot.colourCounts.end() ? found->second : 0;
    }

    return shot.width * shot.height > 0 ? (double) count / (shot.width * shot.height) : 0.0;
}

// The framework looks these up without creating them; on a desktop the window manager has
// made them long before, on a bare X server nobody has.
inline void internWindowManagerAtoms (Display* display)
{
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);
}
} // namespace standalone_app
