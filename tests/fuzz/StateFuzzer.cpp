#include "StateProperty.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter machinery needs the framework's message thread to exist. Never destroyed: the
    // framework's own statics, made after this one, would be gone before its shutdown ran.
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (const auto problem = StateProperty::checkRestoreFrom (data, size); problem.isNotEmpty())
    {
        std::fprintf (stderr, "state property broken: %s\n", problem.toRawUTF8());
        std::abort();
    }

    return 0;
}
