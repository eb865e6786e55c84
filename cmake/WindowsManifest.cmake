# torven_windows_manifest(TARGET [SHOWS_WINDOWS])
#
# Gives the Windows program TARGET its application manifest (data/windows/program.manifest.in),
# as the resource Windows reads when it starts the program (RT_MANIFEST, id 1): supported on
# Windows 10 and 11, run as the user who starts it; with SHOWS_WINDOWS also common controls 6 (the
# system's visual style) and per-monitor DPI awareness, for a program that shows windows or
# message boxes.
set(torven_manifest_sources ${CMAKE_CURRENT_LIST_DIR}/../data/windows)

function(torven_windows_manifest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SHOWS_WINDOWS" "" "")
    set(TORVEN_MANIFEST_PROGRAM ${target})
    # An assembly's name takes letters, digits, dots and hyphens.
    string(REGEX REPLACE "[^A-Za-z0-9.-]" "-" TORVEN_MANIFEST_NAME ${target})
    set(TORVEN_MANIFEST_WINDOWS "")
    if(arg_SHOWS_WINDOWS)
        set(part ${torven_manifest_sources}/windows.manifest.part)
        file(READ ${part} TORVEN_MANIFEST_WINDOWS)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
    endif()
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${torven_manifest_sources}/program.manifest.in ${manifest} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "#include <winuser.rh>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"\n")
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
    target_sources(${target} PRIVATE ${rc})
endfunction()
