# The framework's LV2 helper writes the bundle's Turtle after the plug-in links; complete it
# right after (units, maintainer, feature predicates, the presets' state property).
set(TOVI_FINISH_LV2_TURTLE "${CMAKE_CURRENT_LIST_DIR}/FinishLv2Turtle.cmake")
add_custom_command(TARGET ToviReverse_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:ToviReverse_LV2>" -P "${TOVI_FINISH_LV2_TURTLE}"
    VERBATIM)
# A changed script links the bundle again, so the Turtle is written and completed afresh.
set_property(TARGET ToviReverse_LV2 APPEND PROPERTY LINK_DEPENDS "${TOVI_FINISH_LV2_TURTLE}")
