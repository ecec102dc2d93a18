# Training run of the instrumented fenk for the profile-guided Release build:
# assembles generated sources (plain and macro-heavy, 16- and 32-bit code)
# and the examples, with and without -O3, to both output formats. The
# counters land in the profile directory the instrumented build names.
#   cmake -DFENK=... -DPYTHON=... -DSOURCE=... -DPROFILE_DIR=... -DWORK=... -DSTAMP=... -P pgo_train.cmake
file(REMOVE_RECURSE "${PROFILE_DIR}" "${WORK}")
file(MAKE_DIRECTORY "${PROFILE_DIR}" "${WORK}")

# Generating the sources must work; an assembly run only has to run (an
# example may be meant for the other output format).
function(generate)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "generating a training source failed (${status}): ${ARGV}")
  endif()
endfunction()
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status MATCHES "^[0-9]+$")
    message(FATAL_ERROR "training run did not run (${status}): ${ARGV}")
  endif()
endfunction()

generate("${PYTHON}" "${SOURCE}/bench/gen.py" 40000 "${WORK}/plain")
generate("${PYTHON}" "${SOURCE}/bench/gen.py" 20000 "${WORK}/macros" --macros)
foreach(src plain macros)
  run("${FENK}" -f bin "${WORK}/${src}.asm" -o "${WORK}/${src}.bin")
  run("${FENK}" -f bin -O3 "${WORK}/${src}.asm" -o "${WORK}/${src}.bin")
endforeach()
file(GLOB examples "${SOURCE}/examples/*.asm")
foreach(example ${examples})
  get_filename_component(name "${example}" NAME_WE)
  run("${FENK}" -f bin "${example}" -o "${WORK}/${name}.bin" -l "${WORK}/${name}.lst")
  run("${FENK}" -f obj "${example}" -o "${WORK}/${name}.obj")
endforeach()
file(TOUCH "${STAMP}")
