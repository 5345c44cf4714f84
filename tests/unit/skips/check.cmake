# Runs the program PROGRAM (skips_test) twice: as by hand, where its skip passes with its reason, and
# as under ./run test (VELTRO_ALL_BUILT=1), where the same skip fails the program, named with its
# test and reason. Run as: cmake -DPROGRAM=... [-DEMULATOR=...] -P check.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELTRO_ALL_BUILT --unset=GTEST_OUTPUT ${EMULATOR} ${PROGRAM}
                RESULT_VARIABLE by_hand OUTPUT_VARIABLE by_hand_out ERROR_VARIABLE by_hand_out TIMEOUT 60)
if(NOT by_hand EQUAL 0 OR NOT by_hand_out MATCHES "\\[  SKIPPED \\] Skips.ForAReason")
  message(FATAL_ERROR "by hand, a skip should pass and be shown as skipped (exit ${by_hand}):\n${by_hand_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELTRO_ALL_BUILT=1 --unset=GTEST_OUTPUT ${EMULATOR} ${PROGRAM}
                RESULT_VARIABLE all_built OUTPUT_VARIABLE all_built_out ERROR_VARIABLE all_built_out TIMEOUT 60)
if(all_built EQUAL 0 OR NOT all_built_out MATCHES "\\[  FAILED  \\] Skips.ForAReason"
   OR NOT all_built_out MATCHES "skipped under ./run test"
   OR NOT all_built_out MATCHES "stands for a machine that lacks what the test needs"
   OR all_built_out MATCHES "\\[  FAILED  \\] Skips.AndAnotherRuns")
  message(FATAL_ERROR "under ./run test, the skip should fail the program, named with its test and reason (exit ${all_built}):\n${all_built_out}")
endif()
message(STATUS "a skip passes by hand and fails under ./run test")
