#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
struct HostedEditorTest : testing::Test
{
    void SetUp() override
    {
        juce::String error;
        loaded = HostedPlugin::load (juce::File (TOVI_VST3_BUNDLE), 48000.0, 512, error);
        ASSERT_NE (loaded.instance, nullptr) << error;
    }

    void TearDown() override
    {
        loaded.instance.reset();
        // Lets the plug-in's own deferred clean-up run before the next test loads it again.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    HostedPlugin::Loaded loaded;
};

TEST_F (HostedEditorTest, EditorOpensAtItsSizeAndClosesTwiceInARow)
{
    auto& plugin = *loaded.instance;
    ASSERT_TRUE (plugin.hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round + 1));
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (plugin.getActiveEditor(), editor.get());

        // On screen, the host embeds the plug-in's own window, which reports its size.
        editor->setVisible (true);
        editor->addToDesktop (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        EXPECT_TRUE (editor->isOnDesktop());
        EXPECT_EQ (editor->getWidth(), 960);
        EXPECT_EQ (editor->getHeight(), 560);

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (plugin.getActiveEditor(), nullptr);
    }
}
} // namespace
