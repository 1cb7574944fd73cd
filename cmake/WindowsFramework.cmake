# The framework as the Windows cross-build compiles it. Debian's copy of the framework comes
# without the PNG and JPEG libraries it otherwise bundles, and Debian has no Windows builds of
# them, of FLAC or of Ogg Vorbis:
# - audio files: WAV and AIFF only (the framework's own readers);
# - images: this product draws everything and decodes no image, so instead of the module's
#   juce_graphics.cpp the build compiles a copy generated here from the installed file, in which
#   the PNG and JPEG formats recognise and decode nothing. The framework on disk is never
#   changed, and the Linux build compiles it as it is.
list(APPEND TOVI_JUCE_DEFINITIONS JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

set(TOVI_GRAPHICS_MODULE "${TOVI_JUCE_MODULES}/juce_graphics")
set(TOVI_GRAPHICS_SOURCE "${TOVI_GRAPHICS_MODULE}/juce_graphics.cpp")
set(TOVI_GRAPHICS_COPY "${CMAKE_BINARY_DIR}/framework/juce_graphics_without_image_decoders.cpp")

set(TOVI_NO_IMAGE_DECODERS [[
// PNG and JPEG: known by name and file extension, but nothing is read or written.
namespace juce
{
PNGImageFormat::PNGImageFormat() {}
PNGImageFormat::~PNGImageFormat() {}
String PNGImageFormat::getFormatName() { return "PNG"; }
bool PNGImageFormat::usesFileExtension (const File& f) { return f.hasFileExtension ("png"); }
bool PNGImageFormat::canUnderstand (InputStream&) { return false; }
Image PNGImageFormat::decodeImage (InputStream&) { return {}; }
bool PNGImageFormat::writeImageToStream (const Image&, OutputStream&) { return false; }

JPEGImageFormat::JPEGImageFormat() : quality (-1.0f) {}
JPEGImageFormat::~JPEGImageFormat() {}
void JPEGImageFormat::setQuality (float newQuality) { quality = newQuality; }
String JPEGImageFormat::getFormatName() { return "JPEG"; }
bool JPEGImageFormat::usesFileExtension (const File& f) { return f.hasFileExtension ("jpeg;jpg"); }
bool JPEGImageFormat::canUnderstand (InputStream&) { return false; }
Image JPEGImageFormat::decodeImage (InputStream&) { return {}; }
bool JPEGImageFormat::writeImageToStream (const Image&, OutputStream&) { return false; }
} // namespace juce
]])

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOVI_GRAPHICS_SOURCE}")
file(READ "${TOVI_GRAPHICS_SOURCE}" tovi_graphics_text)

# The copy lives in the build folder: its includes of the module's own files name the module.
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${TOVI_GRAPHICS_MODULE}/\\1\"" tovi_graphics_text "${tovi_graphics_text}")

foreach(loader JPEG PNG)
    set(line "#include \"${TOVI_GRAPHICS_MODULE}/image_formats/juce_${loader}Loader.cpp\"")
    string(FIND "${tovi_graphics_text}" "${line}" found)

    if(found EQUAL -1)
        message(FATAL_ERROR "${TOVI_GRAPHICS_SOURCE} no longer includes juce_${loader}Loader.cpp: check what the image decoders' replacement must cover")
    endif()

    string(REPLACE "${line}" "" tovi_graphics_text "${tovi_graphics_text}")
endforeach()

# Written only when it changes, so a new configure compiles nothing again.
file(WRITE "${TOVI_GRAPHICS_COPY}.new"
    "// Generated from ${TOVI_GRAPHICS_SOURCE} by cmake/WindowsFramework.cmake: do not edit.\n"
    "${tovi_graphics_text}\n${TOVI_NO_IMAGE_DECODERS}")
configure_file("${TOVI_GRAPHICS_COPY}.new" "${TOVI_GRAPHICS_COPY}" COPYONLY)

get_target_property(tovi_graphics_sources juce_graphics INTERFACE_SOURCES)
list(TRANSFORM tovi_graphics_sources REPLACE "^.*/juce_graphics/juce_graphics\\.cpp$" "${TOVI_GRAPHICS_COPY}")
set_target_properties(juce_graphics PROPERTIES INTERFACE_SOURCES "${tovi_graphics_sources}")
