# Writes CHANGELOG.md as a Debian changelog, which is what a native package
# ships as share/doc/PACKAGE/changelog.gz:
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DMAINTAINER="..." -P this file
# CHANGELOG.md holds one "## VERSION (YYYY-MM-DD HH:MM)" section (UTC) per
# release, each
# a list of "- " items whose further lines are indented by two spaces.

# The weekday of a date, for the RFC 2822 dates of the changelog.
function(weekday year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(names "Sat;Sun;Mon;Tue;Wed;Thu;Fri")
  list(GET names ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

set(months "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec")
file(STRINGS "${IN}" lines)
set(text "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+)-([0-9]+)-([0-9]+) ([0-9:]+)\\)$")
    set(time ${CMAKE_MATCH_5})
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    weekday(${year} ${month} ${day} wd)
    math(EXPR m "${month} - 1")
    list(GET months ${m} mon)
    string(APPEND text "${trailer}d88cut (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${wd}, ${day} ${mon} ${year} ${time}:00 +0000\n\n")
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${OUT}" "${text}${trailer}")
