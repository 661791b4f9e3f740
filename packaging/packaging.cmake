# The Debian package (cpack -G DEB, or the "package" target) and the files a desktop system reads
# about Tavrin: AppStream metadata, the copyright file and the changelog. The release number is
# project()'s VERSION; CHANGELOG.md must describe it, and its entries become both the AppStream
# release notes and the Debian changelog, so that the three never disagree.

include(GNUInstallDirs)

set(TAVRIN_PACKAGE_MAINTAINER "Tavrin maintainers <maintainers@tavrin.github.io>"
    CACHE STRING "The package's Maintainer field and the changelog's signature")
set(TAVRIN_LICENSE_SPDX "GPL-3.0-or-later")
set(TAVRIN_LICENSE_DEBIAN "GPL-3+")
set(TAVRIN_SCREENSHOT_URL "https://tavrin.github.io/docs")
set(tavrinDocDir ${CMAKE_INSTALL_DATADIR}/doc/tavrin)
set(packagingOut ${PROJECT_BINARY_DIR}/packaging)

# --- CHANGELOG.md: "## VERSION - YYYY-MM-DD" headings (with " HH:MM UTC" after the date when two
# releases share a day), each followed by "- " entries that may go on over indented lines.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelogText)
# CMake lists split at ';' and group at brackets: stand-ins keep the text whole until written out.
string(ASCII 1 semicolonMark)
string(ASCII 2 openMark)
string(ASCII 3 closeMark)
string(REPLACE ";" "${semicolonMark}" changelogText "${changelogText}")
string(REPLACE "[" "${openMark}" changelogText "${changelogText}")
string(REPLACE "]" "${closeMark}" changelogText "${changelogText}")
string(REPLACE "\n" ";" changelogLines "${changelogText}")

set(releaseVersions "")
set(release "")
set(entry "")
macro(tavrin_end_entry)
    if(NOT entry STREQUAL "")
        string(REPLACE "`" "" entry "${entry}")
        list(APPEND releaseEntries_${release} "${entry}")
        set(entry "")
    endif()
endmacro()
foreach(line IN LISTS changelogLines)
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])( ([0-9][0-9]:[0-9][0-9]) UTC)?$")
        tavrin_end_entry()
        set(release ${CMAKE_MATCH_1})
        list(APPEND releaseVersions ${release})
        set(releaseDate_${release} "${CMAKE_MATCH_2}")
        set(releaseTime_${release} "12:00")
        if(CMAKE_MATCH_4)
            set(releaseTime_${release} "${CMAKE_MATCH_4}")
        endif()
        set(releaseEntries_${release} "")
    elseif(line MATCHES "^##")
        message(FATAL_ERROR
                "CHANGELOG.md: \"${line}\" is not a \"## VERSION - YYYY-MM-DD [HH:MM UTC]\" heading")
    elseif(NOT release STREQUAL "" AND line MATCHES "^- (.+)$")
        tavrin_end_entry()
        set(entry "${CMAKE_MATCH_1}")
    elseif(NOT entry STREQUAL "" AND line MATCHES "^  +(.+)$")
        string(APPEND entry " ${CMAKE_MATCH_1}")
    else()
        tavrin_end_entry()
    endif()
endforeach()
tavrin_end_entry()

list(GET releaseVersions 0 newestRelease)
if(NOT newestRelease STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md starts with release ${newestRelease}, but the project's VERSION "
                        "is ${PROJECT_VERSION}: describe the release in CHANGELOG.md first")
endif()
# Debian's tools want each release newer than the one below it, in number and in time.
set(older "")
foreach(release IN LISTS releaseVersions)
    if(releaseEntries_${release} STREQUAL "")
        message(FATAL_ERROR "CHANGELOG.md: release ${release} lists no change")
    endif()
    set(released "${releaseDate_${release}} ${releaseTime_${release}}")
    if(NOT older STREQUAL "")
        if(NOT release VERSION_LESS older OR NOT released STRLESS olderReleased)
            message(FATAL_ERROR "CHANGELOG.md: release ${release} (${released}) is not older than "
                                "${older} (${olderReleased}) above it: the newest goes first, and "
                                "two of one day need a time (\"## 0.1.0 - 2026-12-22 03:18 UTC\")")
        endif()
    endif()
    set(older ${release})
    set(olderReleased "${released}")
endforeach()

function(tavrin_restore_marks var)
    set(text "${${var}}")
    string(REPLACE "${semicolonMark}" ";" text "${text}")
    string(REPLACE "${openMark}" "[" text "${text}")
    string(REPLACE "${closeMark}" "]" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# --- AppStream release notes, newest first.

set(releaseBlocks "")
foreach(release IN LISTS releaseVersions)
    set(block "    <release version=\"${release}\" date=\"${releaseDate_${release}}\">\n")
    string(APPEND block "      <description>\n        <ul>\n")
    foreach(item IN LISTS releaseEntries_${release})
        string(REPLACE "&" "&amp;" item "${item}")
        string(REPLACE "<" "&lt;" item "${item}")
        string(REPLACE ">" "&gt;" item "${item}")
        string(APPEND block "          <li>${item}</li>\n")
    endforeach()
    string(APPEND block "        </ul>\n      </description>\n    </release>")
    list(APPEND releaseBlocks "${block}")
endforeach()
list(JOIN releaseBlocks "\n" TAVRIN_METAINFO_RELEASES)
tavrin_restore_marks(TAVRIN_METAINFO_RELEASES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/io.github.tavrin.Tavrin.metainfo.xml.in
               ${packagingOut}/io.github.tavrin.Tavrin.metainfo.xml @ONLY)

# --- The Debian changelog: entries wrapped at 78 columns, signed at the release's time (noon UTC
# when the heading gives none).

function(tavrin_rfc2822_date isoDate clock var)
    string(REGEX MATCH "^([0-9]+)-0?([0-9]+)-0?([0-9]+)$" unused "${isoDate}")
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    # Sakamoto's day of the week, 0 for Sunday.
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR monthIndex "${month} - 1")
    list(GET offsets ${monthIndex} offset)
    set(y ${year})
    if(month LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    set(dayNames Sun Mon Tue Wed Thu Fri Sat)
    set(monthNames Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET dayNames ${weekday} dayName)
    list(GET monthNames ${monthIndex} monthName)
    if(day LESS 10)
        set(day "0${day}")
    endif()
    set(${var} "${dayName}, ${day} ${monthName} ${year} ${clock}:00 +0000" PARENT_SCOPE)
endfunction()

set(debianChangelog "")
foreach(release IN LISTS releaseVersions)
    string(APPEND debianChangelog "tavrin (${release}) unstable; urgency=medium\n\n")
    foreach(item IN LISTS releaseEntries_${release})
        string(REPLACE " " ";" words "${item}")
        set(lineText "  *")
        foreach(word IN LISTS words)
            string(LENGTH "${lineText} ${word}" width)
            if(width GREATER 78 AND NOT lineText MATCHES "^ +\\*?$")
                string(APPEND debianChangelog "${lineText}\n")
                set(lineText "   ")
            endif()
            string(APPEND lineText " ${word}")
        endforeach()
        string(APPEND debianChangelog "${lineText}\n")
    endforeach()
    tavrin_rfc2822_date(${releaseDate_${release}} ${releaseTime_${release}} signed)
    string(APPEND debianChangelog "\n -- ${TAVRIN_PACKAGE_MAINTAINER}  ${signed}\n\n")
endforeach()
string(STRIP "${debianChangelog}" debianChangelog)
tavrin_restore_marks(debianChangelog)
# Written through a copy so that an unchanged changelog keeps its time and is not packed again.
file(WRITE ${packagingOut}/changelog.new "${debianChangelog}\n")
configure_file(${packagingOut}/changelog.new ${packagingOut}/changelog COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${packagingOut}/copyright @ONLY)

add_custom_command(OUTPUT ${packagingOut}/changelog.gz
    COMMAND gzip -9nc ${packagingOut}/changelog > ${packagingOut}/changelog.gz
    DEPENDS ${packagingOut}/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(tavrin-changelog ALL DEPENDS ${packagingOut}/changelog.gz)

if(TAVRIN_BUILD_GUI)
    add_custom_command(OUTPUT ${packagingOut}/tavrin.1.gz
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/tavrin.1 > ${packagingOut}/tavrin.1.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/tavrin.1
        COMMENT "Compressing the tavrin manual page")
    add_custom_target(tavrin-man ALL DEPENDS ${packagingOut}/tavrin.1.gz)
    install(FILES ${packagingOut}/tavrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${packagingOut}/io.github.tavrin.Tavrin.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packagingOut}/copyright ${packagingOut}/changelog.gz DESTINATION ${tavrinDocDir})

# --- CPack: one Debian package of the whole install, under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "The Tavrin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tavrin converts page documents (PDF, PostScript, DjVu, and ZIP/CBZ or RAR/CBR
comic archives) into books of page pictures for a small-screen e-reader: LRF
books with a table of contents, or CBZ archives of PNG pages. Every page is
reshaped for the reader's screen: margins trimmed, white space cropped,
columns split, lines thickened, cut and joined into pages, rotated and reduced
to grey.

The package holds the dialog with its preview window (tavrin) and the
command-line tool (tavrin-cli). PostScript input needs the Ghostscript
library, which Tavrin loads when it is installed.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the programs link; Ghostscript is opened at run time and Qt's
# SVG plug-in draws the window's icon, so neither shows among the linked ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgs10 | ghostscript, libqt6svg6")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Whatever the builder's umask, directories in the package are rwxr-xr-x.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
