// The page writes a saved state itself: for the state to be the plug-in's byte for byte, each
// value the page can hold must be written with the framework's text for it, and must be a value
// the plug-in itself can hold. Checked for every value of every parameter, as the browser
// build's module and the page's writer give them (web/test/value-texts.mjs, run in node).

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{
struct PageValue
{
    std::string id;
    float value;
    std::string text;
};

std::vector<PageValue> readPageValues()
{
    const std::string command = std::string (TOVI_NODE) + " \"" + TOVI_VALUE_TEXTS + "\" \"" + TOVI_WEB_WASM + "\"";
    std::vector<PageValue> values;
    auto* node = popen (command.c_str(), "r");

    if (node == nullptr)
        return values;

    char id[64], text[64];
    unsigned int bits = 0;

    while (std::fscanf (node, "%63s %x %63s", id, &bits, text) == 3)
    {
        float value;
        std::memcpy (&value, &bits, sizeof value);
        values.push_back ({ id, value, text });
    }

    pclose (node);
    return values;
}
} // namespace

TEST (InBrowserState, EveryValueIsWrittenAsThePluginWritesIt)
{
    const auto pageValues = readPageValues();
    ToviReverseProcessor processor;
    std::map<std::string, int> counts;
    int differing = 0;

    for (const auto& page : pageValues)
    {
        auto* parameter = processor.parameterState.getParameter (page.id);
        ASSERT_NE (parameter, nullptr) << page.id;
        ++counts[page.id];

        // The plug-in, set to the page's value, holds that very float, and its state writes it
        // with the framework's text for a double.
        const float held = parameter->convertFrom0to1 (parameter->convertTo0to1 (page.value));
        const auto text = juce::var ((double) held).toString().toStdString();

        if ((std::memcmp (&held, &page.value, sizeof held) != 0 || text != page.text) && differing++ < 10)
            ADD_FAILURE() << page.id << ": the page writes " << page.text << ", the plug-in holds " << held << " and writes " << text;
    }

    EXPECT_EQ (differing, 0);

    // Every step of every range: 1400 lengths, 37 pitches, 201 fine values, 951 feedbacks, 1001 mixes.
    const std::map<std::string, int> expected { { "leftLength", 1400 }, { "rightLength", 1400 }, { "leftPitch", 37 },
                                                { "rightPitch", 37 }, { "leftFine", 201 }, { "rightFine", 201 },
                                                { "leftFeedback", 951 }, { "rightFeedback", 951 }, { "mix", 1001 } };
    EXPECT_EQ (counts, expected);
}
