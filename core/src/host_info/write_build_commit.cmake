# Writes OUTPUT: a source file that defines the commit get_build_info reports. The commit is FIXED when
# that is not empty (a release packaged from a tarball), else the abbreviated id of the commit checked
# out in SOURCE_DIR, or "unknown" when SOURCE_DIR is not the top of a git checkout (or git is missing).
# Run at every build; the file is rewritten only when its content changes, so an unchanged commit
# recompiles nothing and a new one recompiles this one file.
#   cmake -DSOURCE_DIR=<dir> -DOUTPUT=<file.cpp> [-DFIXED=<commit>] -P write_build_commit.cmake
set(commit "unknown")
if(FIXED)
  set(commit "${FIXED}")
else()
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE top_failed ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE head_failed ERROR_QUIET)
    if(NOT top_failed AND NOT head_failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
      if(top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
        set(commit "${head}")
      endif()
    endif()
  endif()
endif()

string(REPLACE "\\" "\\\\" commit "${commit}")
string(REPLACE "\"" "\\\"" commit "${commit}")
set(text "// Generated at every build by write_build_commit.cmake; do not edit.
#include \"host_info/build_values.hpp\"

namespace ovra::build_values {
const char* const kGitCommit = \"${commit}\";
}  // namespace ovra::build_values
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
