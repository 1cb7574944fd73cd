# System-wide installation, `cmake --install <build> [--prefix P]` (P is /usr/local unless
# told): the plug-in where Linux hosts look for it (P/lib/vst3, P/lib/lv2), the standalone
# application and tovi-render with a desktop entry, an icon and a manual page. CPack makes a
# Debian package and a tarball of the same tree (scripts/package.sh).

# Installing and packaging take what is built; building is the build's job (and the test
# suites are not needed for either).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TOVI_PACKAGE_NAME tovi-dororuv-devoz)
set(TOVI_PRODUCT_NAME "TOVI DORORUV DEVOZ")
set(TOVI_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(TOVI_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
# Debian requires a maintainer address; there is no public one, so the default cannot be reached.
set(TOVI_PACKAGE_MAINTAINER "Brelm Studio <packages@brelm-studio.invalid>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# Plug-in binaries are loaded by hosts, never run: not executable.
set(TOVI_PLUGIN_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

get_target_property(TOVI_VST3_BINARY_DIR ToviReverse_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(TOVI_VST3_ARCHITECTURE "${TOVI_VST3_BINARY_DIR}" NAME)

install(TARGETS ToviReverse_VST3
    LIBRARY DESTINATION "lib/vst3/${TOVI_PRODUCT_NAME}.vst3/Contents/${TOVI_VST3_ARCHITECTURE}"
    PERMISSIONS ${TOVI_PLUGIN_PERMISSIONS})

set(TOVI_LV2_DESTINATION "lib/lv2/${TOVI_PRODUCT_NAME}.lv2")
install(TARGETS ToviReverse_LV2
    LIBRARY DESTINATION "${TOVI_LV2_DESTINATION}"
    PERMISSIONS ${TOVI_PLUGIN_PERMISSIONS})
install(FILES
        "$<TARGET_FILE_DIR:ToviReverse_LV2>/manifest.ttl"
        "$<TARGET_FILE_DIR:ToviReverse_LV2>/dsp.ttl"
        "$<TARGET_FILE_DIR:ToviReverse_LV2>/ui.ttl"
    DESTINATION "${TOVI_LV2_DESTINATION}")

# The standalone application under the name the README and the desktop entry use.
install(PROGRAMS "$<TARGET_FILE:ToviReverse_Standalone>" DESTINATION bin RENAME ${TOVI_PACKAGE_NAME})
# Only targets are stripped by `--strip` and CPack; the renamed program is stripped here alike.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${TOVI_PACKAGE_NAME}\"
            RESULT_VARIABLE strip_result)
        if(NOT strip_result EQUAL 0)
            message(FATAL_ERROR \"could not strip bin/${TOVI_PACKAGE_NAME}\")
        endif()
    endif()")
install(TARGETS tovi-render RUNTIME DESTINATION bin)

install(FILES "${TOVI_PACKAGING_DIR}/${TOVI_PACKAGE_NAME}.desktop" DESTINATION share/applications)
install(FILES "${TOVI_PACKAGING_DIR}/${TOVI_PACKAGE_NAME}.svg" DESTINATION share/icons/hicolor/scalable/apps)

# Manual pages and the Debian changelog go compressed without a time stamp (gzip -9n), as
# Debian's policy asks.
function(tovi_gzip source target)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
endfunction()

file(MAKE_DIRECTORY "${TOVI_PACKAGING_OUT}")
tovi_gzip("${TOVI_PACKAGING_DIR}/tovi-render.1" "${TOVI_PACKAGING_OUT}/tovi-render.1.gz")
install(FILES "${TOVI_PACKAGING_OUT}/tovi-render.1.gz" DESTINATION share/man/man1)

# The licence and changelog a Debian package carries: in the package and the tarball only,
# not in a plain `cmake --install`.
string(TIMESTAMP TOVI_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${TOVI_PACKAGING_DIR}/changelog.in" "${TOVI_PACKAGING_OUT}/changelog" @ONLY)
tovi_gzip("${TOVI_PACKAGING_OUT}/changelog" "${TOVI_PACKAGING_OUT}/changelog.gz")
install(FILES "${TOVI_PACKAGING_DIR}/copyright" "${TOVI_PACKAGING_OUT}/changelog.gz"
    DESTINATION "share/doc/${TOVI_PACKAGE_NAME}"
    COMPONENT package-docs
    EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME ${TOVI_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Brelm Studio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo reverse pitch-shift effect (VST3, LV2, standalone)")
# Debian shows the description as it is: lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
"TOVI DORORUV DEVOZ by Brelm Studio is a stereo audio effect. Two voices
each record the mono sum of the input and play it back in overlapping,
Hann-windowed, reversed grains at a pitch ratio, with feedback; the left
voice feeds the left channel and the right voice the right one, and a mix
control blends dry and wet.

This package holds the VST3 and LV2 plug-ins, the standalone application
tovi-dororuv-devoz (live through ALSA or JACK) and tovi-render, which
plays audio files through the plug-in.")
set(CPACK_PACKAGE_CONTACT "${TOVI_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};package-docs;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens these X libraries at run time (dlopen), out of dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# JACK is opened at run time too, and only when the user picks it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0")

# The Debian architecture of what is built, which is not this machine's in a cross build
# (cmake/Linux-arm64.cmake): named after the compiler's target. The tarball is the same tree
# under a folder named like the package file.
find_program(TOVI_DPKG_ARCHITECTURE dpkg-architecture)

if(TOVI_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND "${TOVI_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
        OUTPUT_VARIABLE TOVI_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
else()
    set(TOVI_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TOVI_PACKAGE_ARCHITECTURE}")
set(CPACK_PACKAGE_FILE_NAME "${TOVI_PACKAGE_NAME}_${PROJECT_VERSION}_${TOVI_PACKAGE_ARCHITECTURE}")

include(CPack)
