// Writes source/dsp/PitchRatios.h: the speed ratio for every whole number of cents the pitch and fine
// knobs can add up to, as the C library of x86-64 Linux (glibc) computes 2^(cents / 1200). Run it
// there only; its output is the ratio the plug-in has always played.

#include <cmath>
#include <cstdio>

int main()
{
    constexpr int lowest = -2500, highest = 1300;

    std::printf ("#pragma once\n\n"
                 "// Written by tools/pitch-ratios on x86-64 Linux: std::exp2 (cents / 1200.0) for every whole\n"
                 "// number of cents from %d to %d, as glibc rounds it. Other C libraries round a few of\n"
                 "// these the other way; read from here, the ratio has the same bits on every platform.\n\n"
                 "namespace PitchRatios\n{\n"
                 "inline constexpr int lowestCents = %d;\n"
                 "inline constexpr int highestCents = %d;\n\n"
                 "inline constexpr double byCents[highestCents - lowestCents + 1] = {\n",
                 lowest, highest, lowest, highest);

    for (int cents = lowest; cents <= highest; ++cents)
    {
        const bool lineStart = (cents - lowest) % 4 == 0;
        const bool lineEnd = (cents - lowest) % 4 == 3 || cents == highest;
        std::printf ("%s%a,%s", lineStart ? "    " : "", std::exp2 ((double) (float) cents / 1200.0), lineEnd ? "\n" : " ");
    }

    std::printf ("};\n} // namespace PitchRatios\n");
}
