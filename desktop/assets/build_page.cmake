# cmake -DWEB_DIR=<web> -DOUT_DIR=<folder> -DNPM=<npm> [-DSIGNALING_HOST=<host>] [-DICE_SERVERS=<json>]
#       -P build_page.cmake
# Builds the page into OUT_DIR with its build settings (signaling host, built-in ICE servers). Installs the page's locked npm packages first when they are absent
# (scripts/install-deps normally has done so).
foreach(var WEB_DIR OUT_DIR NPM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(STATUS "Installing the page's npm packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()

if(DEFINED SIGNALING_HOST)
  set(ENV{OVRA_SIGNALING_HOST} "${SIGNALING_HOST}")
endif()
if(DEFINED ICE_SERVERS)
  set(ENV{OVRA_PAGE_ICE_SERVERS} "${ICE_SERVERS}")
endif()
execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed (npm run build in ${WEB_DIR})")
endif()
