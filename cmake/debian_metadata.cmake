# The version, the release date, the maintainer and the home page, read from debian/changelog
# and debian/control, where the Debian package keeps them: the project's version, the man
# pages, the AppStream metadata and the installed changelog all take them from there, so
# that none of them can disagree with the package. Included before project(), which takes
# the version. Sets NOISESCENE_VERSION, NOISESCENE_RELEASE_DATE (YYYY-MM-DD),
# NOISESCENE_MAINTAINER and NOISESCENE_HOMEPAGE.
set(noisescene_changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set(noisescene_control ${CMAKE_CURRENT_LIST_DIR}/../debian/control)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${noisescene_changelog}
                                                                ${noisescene_control})

# The newest entry comes first: its heading and its closing line.
file(STRINGS ${noisescene_changelog} heading LIMIT_COUNT 1)
if(NOT heading MATCHES "^noisescene \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
    message(FATAL_ERROR "debian/changelog: the first line names no version of the form "
                        "1.2.3: ${heading}")
endif()
set(NOISESCENE_VERSION ${CMAKE_MATCH_1})

file(STRINGS ${noisescene_changelog} closing REGEX "^ -- " LIMIT_COUNT 1)
set(weekday "(Mon|Tue|Wed|Thu|Fri|Sat|Sun)")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT closing MATCHES "^ -- (.+)  ${weekday}, ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "debian/changelog: the newest entry has no closing line of the form "
                        "\" -- Name <address>  Tue, 22 Dec 2026 08:00:00 +0000\": ${closing}")
endif()
set(NOISESCENE_MAINTAINER "${CMAKE_MATCH_1}")
set(day ${CMAKE_MATCH_3})
set(year ${CMAKE_MATCH_5})
list(FIND month_names ${CMAKE_MATCH_4} month)
if(month LESS 0)
    message(FATAL_ERROR "debian/changelog: not a month: ${CMAKE_MATCH_4}")
endif()
math(EXPR month "${month} + 1")
if(month LESS 10)
    set(month 0${month})
endif()
if(day LESS 10)
    set(day 0${day})
endif()
set(NOISESCENE_RELEASE_DATE ${year}-${month}-${day})

file(STRINGS ${noisescene_control} homepage REGEX "^Homepage: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Homepage: *" "" NOISESCENE_HOMEPAGE "${homepage}")
if(NOT NOISESCENE_HOMEPAGE MATCHES "^https://.*/$")
    message(FATAL_ERROR "debian/control: the Homepage field is no https address ending in a "
                        "slash, below which the AppStream screenshots lie: ${homepage}")
endif()
