# Packaging: the files that go beside the programs (manual pages, copyright, changelog) and
# CPack's settings. scripts/package.sh makes the packages, each from a build of its own.
#
# The version of every package is the project()'s. The files that state it again are checked
# against it here, so that no release goes out with one of them behind.
include(GNUInstallDirs)

set(TORVEN_PACKAGE_NAME torven-m1)
set(TORVEN_MAINTAINER
    "TORVEN-M1 Value Test developers <maintainers@users.noreply.c-seed-40ec9683.example>")
set(TORVEN_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(TORVEN_METAINFO ${PROJECT_SOURCE_DIR}/data/com.maldo.TorvenM1.metainfo.xml)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${TORVEN_DEBIAN_DIR}/changelog ${TORVEN_METAINFO})
file(STRINGS ${TORVEN_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^${TORVEN_PACKAGE_NAME} \\(([^)]*)\\)" _ "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog: the newest entry is for version "
        "'${CMAKE_MATCH_1}', the project's version is ${PROJECT_VERSION}: add an entry for it")
endif()
# The newest release comes first in the metainfo's <releases>.
file(READ ${TORVEN_METAINFO} metainfo)
string(REGEX MATCH "<release [^>]*version=\"([^\"]*)\"" _ "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "data/com.maldo.TorvenM1.metainfo.xml: the newest release is "
        "'${CMAKE_MATCH_1}', the project's version is ${PROJECT_VERSION}: add a <release> for it")
endif()

if(NOT WIN32)
    # Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time stamp:
    # the same bytes on every build).
    find_program(TORVEN_GZIP gzip REQUIRED)
    set(torven_gzipped "")
    function(torven_install_gzipped source name destination)
        set(copy ${PROJECT_BINARY_DIR}/gzipped/${name})
        set(out ${copy}.gz)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
            COMMAND ${TORVEN_GZIP} -9nf ${copy}
            DEPENDS ${source}
            COMMENT "Compressing ${name}"
            VERBATIM)
        install(FILES ${out} DESTINATION ${destination})
        set(torven_gzipped ${torven_gzipped} ${out} PARENT_SCOPE)
    endfunction()
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/gzipped)

    # Manual pages, one a line: docs/man/<program>.<section>, installed with the program of that
    # name when this build makes it (a target, or a script in the global property TORVEN_SCRIPTS).
    set(TORVEN_MAN_PAGES
        docs/man/torven-m1.1
        docs/man/torven-m1-try.1
        docs/man/torven-m1-sim.1
        docs/man/torven-m1-cli.1
    )
    get_property(torven_scripts GLOBAL PROPERTY TORVEN_SCRIPTS)
    foreach(page IN LISTS TORVEN_MAN_PAGES)
        get_filename_component(name ${page} NAME)
        get_filename_component(program ${page} NAME_WLE)
        get_filename_component(section ${page} LAST_EXT)
        string(SUBSTRING ${section} 1 -1 section)
        if(TARGET ${program} OR program IN_LIST torven_scripts)
            torven_install_gzipped(${PROJECT_SOURCE_DIR}/${page} ${name}
                ${CMAKE_INSTALL_MANDIR}/man${section})
        endif()
    endforeach()

    set(TORVEN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${TORVEN_PACKAGE_NAME})
    torven_install_gzipped(${TORVEN_DEBIAN_DIR}/changelog changelog ${TORVEN_DOC_DIR})
    install(FILES ${TORVEN_DEBIAN_DIR}/copyright DESTINATION ${TORVEN_DOC_DIR})

    add_custom_target(gzipped-docs ALL DEPENDS ${torven_gzipped})
endif()

# CPack: one package holding everything installed above and by the programs' folders.
set(CPACK_PACKAGE_NAME ${TORVEN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "the TORVEN-M1 Value Test developers")
set(CPACK_PACKAGE_CONTACT ${TORVEN_MAINTAINER})
# The package's description: packaging/description, its first line the summary, then after an
# empty line the long description, as Debian's Description field has them.
set(TORVEN_DESCRIPTION ${PROJECT_SOURCE_DIR}/packaging/description)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORVEN_DESCRIPTION})
file(READ ${TORVEN_DESCRIPTION} description)
if(NOT description MATCHES "^([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "packaging/description: a summary line, an empty line, then the long "
        "description")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
set(CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_2}")
# CPack reads every CPACK_ value from a file that CMake writes; escaped, the texts reach the
# packages as they are written here, quotes, backslashes and dollars included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)

# Debian: a native package (no Debian revision), named name_version_arch.deb. Its Depends come
# from dpkg-shlibdeps; CPACK_DEBIAN_PACKAGE_DEPENDS would add what no ELF file names.
set(CPACK_DEBIAN_PACKAGE_NAME ${TORVEN_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# One compressing thread: xz splits its stream by the number of threads, which would make the
# package's bytes depend on the machine.
set(CPACK_THREADS 1)

if(WIN32)
    # Windows: a 64-bit installer made by NSIS (Debian's makensis). It installs the programs into
    # Program Files, adds Start-menu entries for the window and for the window with a simulated
    # reader (torven-m1-try) and an uninstaller that removes them all, and registers itself with
    # the system's list of programs. torven-m1-cli.exe gets an App Paths entry (what the Run box,
    # `start` and other programs that start a program through the shell look up); the PATH is left
    # alone: CPack's way of adding to it cuts a PATH longer than NSIS's string length (1024).
    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_FILE_NAME "${TORVEN_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "TORVEN-M1 Value Test")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "TORVEN-M1 Value Test")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    # NSIS keeps no file times in the installer (SetDateSave off), whose bytes would otherwise
    # depend on when CPack wrote its own files: the installed files take the time of installation.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode\n  SetDateSave off")
    set(CPACK_NSIS_PACKAGE_NAME "TORVEN-M1 Value Test")
    set(CPACK_NSIS_DISPLAY_NAME "TORVEN-M1 Value Test")
    set(CPACK_PACKAGE_EXECUTABLES "torven-m1;TORVEN-M1 Value Test"
        "torven-m1-try;TORVEN-M1 Value Test (simulated reader)")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "torven-m1.exe")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/data/icons/torven-m1.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/data/icons/torven-m1.ico)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
    set(CPACK_RESOURCE_FILE_LICENSE ${TORVEN_DEBIAN_DIR}/copyright)
    # The App Paths entry goes where the installer keeps its own entries (SHCTX: HKLM, as an
    # administrator installs it for every user), and goes again with the uninstaller.
    set(app_path [=[SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\torven-m1-cli.exe]=])
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
        "WriteRegStr SHCTX \"${app_path}\" \"\" \"$INSTDIR\\torven-m1-cli.exe\"")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "DeleteRegKey SHCTX \"${app_path}\"")
else()
    set(CPACK_GENERATOR DEB)
endif()
include(CPack)
