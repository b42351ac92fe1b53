# Installs the library from the build tree BUILD into a fresh prefix under
# WORK, then builds the consumer project SOURCE against it, once with
# find_package and once with pkg-config (PKG_CONFIG, when given), and checks
# that each cuts the PROG that d88cut (D88CUT) cuts from the sample image
# (made by MAKE_SAMPLE). The consumer asks for the library's VERSION
# (major.minor), which the installed package must accept.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/cut)
set(prefix ${WORK}/prefix)
set(SAMPLE ${WORK}/sample.d88)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${out}")
  endif()
endfunction()

run(${MAKE_SAMPLE} ${SAMPLE})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component dev)
run(${CMAKE_COMMAND} -E chdir ${WORK}/cut ${D88CUT} ${SAMPLE})

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DD88_VERSION=${VERSION})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/cut_prog ${SAMPLE} ${WORK}/PROG.package)
run(${CMAKE_COMMAND} -E compare_files ${WORK}/cut/PROG ${WORK}/PROG.package)

if(PKG_CONFIG)
  file(GLOB pc_dir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig
       ${prefix}/lib/*/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs d88
                  OUTPUT_VARIABLE flags RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "pkg-config does not know d88 in ${pc_dir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -I${SOURCE} ${SOURCE}/cut_prog.cc -o ${WORK}/cut_prog_pc ${flags})
  run(${WORK}/cut_prog_pc ${SAMPLE} ${WORK}/PROG.pc)
  run(${CMAKE_COMMAND} -E compare_files ${WORK}/cut/PROG ${WORK}/PROG.pc)
endif()
file(REMOVE_RECURSE ${WORK})
