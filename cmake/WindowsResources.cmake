# What Windows shows of each binary: a version resource (product, version, company, description,
# copyright) from the project's one version and the copyright in packaging/copyright, and for the
# applications an icon made from the logo (packaging/tovi-dororuv-devoz.svg) at build time.
set(TOVI_PRODUCT "TOVI DORORUV DEVOZ")
set(TOVI_COMPANY "Brelm Studio")

file(STRINGS "${CMAKE_SOURCE_DIR}/packaging/copyright" tovi_copyright_line REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" tovi_copyright_holder "${tovi_copyright_line}")
set(TOVI_COPYRIGHT "Copyright (C) ${tovi_copyright_holder}. GPL-3.0-or-later")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/packaging/copyright")

# Every size Explorer and the taskbar ask for; the largest is kept as PNG, as Windows expects.
find_program(TOVI_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TOVI_ICOTOOL icotool REQUIRED)
set(TOVI_ICON_SVG "${CMAKE_SOURCE_DIR}/packaging/tovi-dororuv-devoz.svg")
set(TOVI_ICON "${CMAKE_BINARY_DIR}/resources/tovi-dororuv-devoz.ico")
set(tovi_icon_commands "")
set(tovi_icon_images "")

foreach(size 16 24 32 48 64 128 256)
    set(image "${CMAKE_BINARY_DIR}/resources/icon-${size}.png")
    list(APPEND tovi_icon_commands COMMAND "${TOVI_RSVG_CONVERT}" -w ${size} -h ${size} -o "${image}" "${TOVI_ICON_SVG}")

    if(size EQUAL 256)
        list(APPEND tovi_icon_images "--raw=${image}")
    else()
        list(APPEND tovi_icon_images "${image}")
    endif()
endforeach()

add_custom_command(OUTPUT "${TOVI_ICON}"
    ${tovi_icon_commands}
    COMMAND "${TOVI_ICOTOOL}" -c -o "${TOVI_ICON}" ${tovi_icon_images}
    DEPENDS "${TOVI_ICON_SVG}"
    COMMENT "Making the icon from ${TOVI_ICON_SVG}"
    VERBATIM)
add_custom_target(ToviIcon DEPENDS "${TOVI_ICON}")

# tovi_add_version_resource(<target> <file name> <description> APP|DLL [ICON])
function(tovi_add_version_resource target file_name description kind)
    set(TOVI_RC_FILE_NAME "${file_name}")
    set(TOVI_RC_DESCRIPTION "${description}")
    get_filename_component(TOVI_RC_INTERNAL_NAME "${file_name}" NAME_WE)
    set(TOVI_RC_ICON "")

    if(kind STREQUAL "APP")
        set(TOVI_RC_FILE_TYPE 0x1) # VFT_APP
    else()
        set(TOVI_RC_FILE_TYPE 0x2) # VFT_DLL
    endif()

    if("ICON" IN_LIST ARGN)
        set(TOVI_RC_ICON "1 ICON \"${TOVI_ICON}\"")
    endif()

    set(rc_file "${CMAKE_BINARY_DIR}/resources/${target}.rc")
    configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in" "${rc_file}" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")

    if("ICON" IN_LIST ARGN)
        set_source_files_properties("${rc_file}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${TOVI_ICON}")
        add_dependencies(${target} ToviIcon)
    endif()
endfunction()
