# ovra_add_isolated_test(<name> TIMEOUT <s> COST <s> [ENVIRONMENT <list>] COMMAND <cmd> [args...])
# A test that drives the real desktop program runs inside services of its own (scripts/ci-env: an X
# server, a session bus with a keyring, a sound server), so such tests run side by side without
# sharing a display, clipboard, tray or sink. Each takes two of ctest's job slots (the program, its
# page and a browser keep about two cores busy); COST, the seconds a run takes, lets ctest start the
# long ones first.
function(ovra_add_isolated_test name)
  # Not PARSE_ARGV: that form keeps "A=1;B=2" as one value, and ENVIRONMENT needs it as a list.
  cmake_parse_arguments(arg "" "TIMEOUT;COST" "ENVIRONMENT;COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/ci-env ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS integration TIMEOUT ${arg_TIMEOUT} COST ${arg_COST} PROCESSORS 2
    ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()
