# Installs the library's headers under DEST/d88, each including the others
# as <d88/...>, so that a project with headers of the same names of its own
# (a platform/source.h, say) still builds against them. Run at install time
# with SOURCE (the source tree), DEST and HEADERS (a ;-list of paths under
# SOURCE).
foreach(header ${HEADERS})
  file(READ ${SOURCE}/${header} text)
  string(REGEX REPLACE "#include \"([A-Za-z0-9_/]+\\.h)\"" "#include <d88/\\1>"
         text "${text}")
  file(WRITE ${DEST}/d88/${header} "${text}")
  message(STATUS "Installing: ${DEST}/d88/${header}")
endforeach()
