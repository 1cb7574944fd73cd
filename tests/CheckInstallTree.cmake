# `cmake --install` into a scratch DESTDIR, checked as a user and a host would find it:
#   cmake -DBUILD_DIR=<build> -DSCRATCH=<scratch folder> -DURI=<LV2 URI>
#         -DVST3_ARCHITECTURE=<x86_64-linux, aarch64-linux, ...>
#         -DLV2_RENDER=<ToviLv2Render> -DBUILT_LV2=<the build tree's LV2 bundle> -P CheckInstallTree.cmake
# Exactly the expected files under the default prefix, programs executable and nothing else,
# the VST3 bundle loaded from there by the installed tovi-render (which finds it beside
# itself), and the LV2 bundle found there by lv2info and rendering through lilv bit for bit
# like the build tree's.

set(prefix "${SCRATCH}/usr/local")
set(vst3 "lib/vst3/TOVI DORORUV DEVOZ.vst3")
set(lv2 "lib/lv2/TOVI DORORUV DEVOZ.lv2")

# Mode and path of every file the installation may hold.
set(expected
    "755 bin/tovi-dororuv-devoz"
    "755 bin/tovi-render"
    "644 ${lv2}/dsp.ttl"
    "644 ${lv2}/libTOVI DORORUV DEVOZ.so"
    "644 ${lv2}/manifest.ttl"
    "644 ${lv2}/ui.ttl"
    "644 ${vst3}/Contents/${VST3_ARCHITECTURE}/TOVI DORORUV DEVOZ.so"
    "644 share/applications/tovi-dororuv-devoz.desktop"
    "644 share/icons/hicolor/scalable/apps/tovi-dororuv-devoz.svg"
    "644 share/man/man1/tovi-render.1.gz")

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(ENV{DESTDIR} "${SCRATCH}")
run_checked("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}")
unset(ENV{DESTDIR})

file(GLOB_RECURSE everything LIST_DIRECTORIES false RELATIVE "${SCRATCH}" "${SCRATCH}/*")
set(outside_prefix "${everything}")
list(FILTER outside_prefix EXCLUDE REGEX "^usr/local/")

if(outside_prefix)
    message(FATAL_ERROR "installed outside the prefix /usr/local:\n${outside_prefix}")
endif()

set(found "")

foreach(file IN LISTS everything)
    execute_process(COMMAND stat -c %a "${SCRATCH}/${file}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^usr/local/" "" relative "${file}")
    list(APPEND found "${mode} ${relative}")
endforeach()

list(SORT found)
list(SORT expected)

if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "installed tree differs.\nexpected:\n  ${expected_text}\nfound:\n  ${found_text}")
endif()

# The installed renderer hosts the bundle with the hosted tests' loader, and looks for it
# under its own prefix before ~/.vst3.
run_checked("installed tovi-render --help" "${prefix}/bin/tovi-render" --help)

string(FIND "${output}" "parameters, read from ${prefix}/${vst3}:\n" at)

if(at EQUAL -1)
    message(FATAL_ERROR "the installed tovi-render did not load the installed bundle:\n${output}\n${errors}")
endif()

foreach(id leftLength rightLength leftPitch rightPitch leftFine rightFine leftFeedback rightFeedback mix)
    if(NOT output MATCHES "\n  ${id} ")
        message(FATAL_ERROR "the installed bundle reports no parameter ${id}:\n${output}")
    endif()
endforeach()

set(ENV{LV2_PATH} "${prefix}/lib/lv2")
run_checked("lv2info" lv2info "${URI}")

string(FIND "${output}" "file://${prefix}/lib/lv2/TOVI%20DORORUV%20DEVOZ.lv2/\n" at)

if(NOT errors STREQUAL "" OR NOT output MATCHES "Name: +TOVI DORORUV DEVOZ\n" OR at EQUAL -1)
    message(FATAL_ERROR "lv2info does not find the plug-in in ${prefix}/lib/lv2:\n${output}\n${errors}")
endif()

# The installed LV2 binary loaded and run: the same bits as the build tree's bundle, and other
# bits at the defaults, so the setting reached it.
set(settings leftPitch=-1200 rightPitch=700 leftFine=-14 leftFeedback=35 rightFeedback=62.5 mix=50)
run_checked("ToviLv2Render, installed bundle" "${LV2_RENDER}" --bundle "${prefix}/${lv2}" --uri "${URI}"
    --out "${SCRATCH}/installed.raw" ${settings})
run_checked("ToviLv2Render, build tree's bundle" "${LV2_RENDER}" --bundle "${BUILT_LV2}" --uri "${URI}"
    --out "${SCRATCH}/built.raw" ${settings})
run_checked("ToviLv2Render, installed bundle at its defaults" "${LV2_RENDER}" --bundle "${prefix}/${lv2}" --uri "${URI}"
    --out "${SCRATCH}/defaults.raw")

foreach(render installed built defaults)
    file(SHA256 "${SCRATCH}/${render}.raw" ${render})
endforeach()

if(NOT installed STREQUAL built)
    message(FATAL_ERROR "the installed LV2 bundle renders other bits than the build tree's")
endif()

if(installed STREQUAL defaults)
    message(FATAL_ERROR "the installed LV2 bundle renders the same at its defaults as with the setting")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
