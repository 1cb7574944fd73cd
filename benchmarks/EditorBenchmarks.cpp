#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the run on the first of them.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

namespace
{
// The editor painted the way the framework's software renderer paints a window: the editor's
// own artwork first, then its knobs and labels on top.
struct PaintedEditor
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
    juce::Image canvas { juce::Image::ARGB, 960, 560, true, juce::SoftwareImageType() };

    void paint (juce::Rectangle<int> area)
    {
        juce::Graphics g (canvas);
        g.reduceClipRegion (area);
        editor->paintEntireComponent (g, false);
    }
};

void fullWindowPaint (benchmark::State& state)
{
    PaintedEditor painted;

    for (auto _ : state)
    {
        painted.paint (painted.editor->getLocalBounds());
        benchmark::DoNotOptimize (painted.canvas.getPixelAt (480, 280));
    }
}

// What every timer tick costs: the strip that holds the display window and its readouts.
void readoutStripPaint (benchmark::State& state)
{
    PaintedEditor painted;
    const juce::Rectangle<int> strip (72, 82, painted.editor->getWidth() - 144, 94);

    for (auto _ : state)
    {
        painted.paint (strip);
        benchmark::DoNotOptimize (painted.canvas.getPixelAt (480, 150));
    }
}
} // namespace

BENCHMARK (fullWindowPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (readoutStripPaint)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
