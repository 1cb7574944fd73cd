# The framework as the Windows cross-build compiles it. Debian's copy of the framework comes
# without the PNG and JPEG libraries it otherwise bundles, and Debian has no Windows builds of
# them, of FLAC or of Ogg Vorbis:
# - audio files: WAV and AIFF only (the framework's own readers);
# - images: none decoded (patches/juce/windows/, applied by cmake/FrameworkPatches.cmake).
list(APPEND TOVI_JUCE_DEFINITIONS JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
