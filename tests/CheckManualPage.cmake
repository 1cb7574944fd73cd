# tovi-render's manual page against the program:
#   cmake -DRENDER=<tovi-render> -DPAGE=<tovi-render.1> -P CheckManualPage.cmake
# every option that --help lists is documented, and man formats the page without a warning.

execute_process(COMMAND "${RENDER}" --help RESULT_VARIABLE result OUTPUT_VARIABLE help ERROR_VARIABLE errors)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "tovi-render --help failed (${result}):\n${errors}")
endif()

string(REGEX MATCHALL "\n  --[a-z-]+" options "${help}")

if(NOT options)
    message(FATAL_ERROR "tovi-render --help lists no options:\n${help}")
endif()

file(READ "${PAGE}" page)

foreach(option IN LISTS options)
    string(STRIP "${option}" option)
    string(REPLACE "-" "\\-" roff_option "${option}")
    string(FIND "${page}" ".BI ${roff_option}" as_option_with_value)
    string(FIND "${page}" ".BR ${roff_option}" as_alternatives)
    string(FIND "${page}" ".B ${roff_option}\n" as_plain_option)

    if(as_option_with_value EQUAL -1 AND as_alternatives EQUAL -1 AND as_plain_option EQUAL -1)
        message(FATAL_ERROR "the manual page has no entry for ${option}, which --help lists")
    endif()
endforeach()

# The check lintian runs on manual pages.
execute_process(COMMAND man --warnings -E UTF-8 -l -Tutf8 -Z "${PAGE}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE warnings)

if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man warns about ${PAGE} (${result}):\n${warnings}")
endif()
