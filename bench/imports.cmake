# Writes OUT, a C file that takes the address of every function and object
# PROGRAM binds from the shared libraries at start and REFERENCE does not.
# Linked into REFERENCE's empty program, it gives a program that binds what
# PROGRAM binds and does nothing: what PROGRAM's start costs before its
# work begins.
#   cmake -DREADELF=readelf -DPROGRAM=... -DREFERENCE=... -DOUT=... -P imports.cmake

function(bound_symbols binary result)
  execute_process(COMMAND "${READELF}" -rW "${binary}"
    OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} -rW ${binary} failed")
  endif()
  # "... R_X86_64_JUMP_SLOT 0000000000000000 pread@GLIBC_2.2.5 + 0"
  string(REGEX MATCHALL "_(JUMP_SLOT|GLOB_DAT)[ \t]+[0-9a-f]+[ \t]+[A-Za-z0-9_.]+"
    relocations "${text}")
  set(names "")
  foreach(relocation IN LISTS relocations)
    string(REGEX REPLACE ".*[ \t]" "" name "${relocation}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

bound_symbols("${PROGRAM}" wanted)
bound_symbols("${REFERENCE}" already)
# The weak references of the start-up files are in both and stay out.
if(already)
  list(REMOVE_ITEM wanted ${already})
endif()
list(SORT wanted)
if(NOT wanted)
  message(FATAL_ERROR "${PROGRAM} binds nothing that ${REFERENCE} does not")
endif()

set(declarations "")
set(entries "")
foreach(name IN LISTS wanted)
  # Only the address is taken, so every symbol can be declared alike.
  string(APPEND declarations "extern char ${name}[];\n")
  string(APPEND entries "    ${name},\n")
endforeach()
list(LENGTH wanted count)
file(WRITE "${OUT}"
  "/* Made by bench/imports.cmake: the ${count} symbols that\n"
  " * ${PROGRAM} binds at start and\n"
  " * ${REFERENCE} does not. */\n"
  "${declarations}\n"
  "__attribute__((used, retain)) void* const bound_at_start[] = {\n"
  "${entries}};\n")
