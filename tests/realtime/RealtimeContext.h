#pragma once

// What the RealtimeSanitizer hosts share: entering and leaving the sanitizer's real-time context
// around each audio call, and a count of its reports by the kind of call that caused them, so a
// run can say per call what the plug-in did and fail on any report at all.
//
// Run with RTSAN_OPTIONS=halt_on_error=false:suppress_equal_stacks=false to see every report;
// the host still fails at the end when there was one. Include in one source file of a host: it
// defines the sanitizer's report hook.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

// Exported by the runtime but not declared by clang-22's <sanitizer/rtsan_interface.h>.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace realtime
{
constexpr int maxKinds = 16;

struct Tally
{
    char name[96] {};
    long calls = 0;
    std::atomic<long> reports { 0 };
};

inline Tally tallies[maxKinds];
inline std::atomic<int> currentKind { 0 };
inline std::atomic<long> totalReports { 0 };

// The library a host's one argument names, loaded; nullptr, having said why, when there is none.
inline void* openLibraryNamedBy (int argc, char** argv, const char* argumentDescription)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s %s\n", argv[0], argumentDescription);
        return nullptr;
    }

    void* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], dlerror());

    return library;
}

// A kind of audio call, counted under its name.
inline int kind (const char* name)
{
    for (int i = 0; i < maxKinds; ++i)
    {
        if (tallies[i].name[0] == 0)
            std::snprintf (tallies[i].name, sizeof (tallies[i].name), "%s", name);

        if (std::strcmp (tallies[i].name, name) == 0)
            return i;
    }

    return maxKinds - 1;
}

// The audio call of one kind: everything it reaches runs in the real-time context.
template <typename Call>
void call (int kindIndex, Call&& audioCall)
{
    currentKind = kindIndex;
    ++tallies[kindIndex].calls;
    __rtsan_realtime_enter();
    audioCall();
    __rtsan_realtime_exit();
}

// Prints the reports per call of each kind; the exit status of a host: 0 only without reports.
inline int finish (const char* host)
{
    std::printf ("%s: %ld RealtimeSanitizer reports\n", host, totalReports.load());

    for (auto& tally : tallies)
        if (tally.calls > 0)
            std::printf ("  %-64s %6ld calls %8ld reports  %.2f per call\n", tally.name, tally.calls,
                         tally.reports.load(), (double) tally.reports.load() / (double) tally.calls);

    std::fflush (stdout);
    return totalReports.load() == 0 ? 0 : 1;
}
} // namespace realtime

// The sanitizers' hook for each report's summary line.
extern "C" void __sanitizer_report_error_summary (const char* summary)
{
    ++realtime::totalReports;
    ++realtime::tallies[realtime::currentKind.load()].reports;
    std::fprintf (stderr, "%s\n  in: %s\n", summary, realtime::tallies[realtime::currentKind.load()].name);
}
