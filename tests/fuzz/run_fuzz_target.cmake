# Runs one libFuzzer target for RUNS inputs with a fixed seed. It starts from the
# committed SEEDS; the inputs it finds, and any crash input, go to the scratch
# directory WORK, so the seed corpus stays as committed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=512 -print_final_stats=1 -artifact_prefix=${WORK}/
                        ${WORK} ${SEEDS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that failed is in ${WORK}, "
                      "replay it with: ${FUZZER} ${WORK}/<crash file>")
endif()
