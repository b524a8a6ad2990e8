# Screen capture and monitors: X11 (MIT-SHM, RandR 1.5, DAMAGE).
pkg_check_modules(OVRA_X11_CAPTURE REQUIRED IMPORTED_TARGET x11 xext xrandr xdamage)
add_library(ovra_platform_screen_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/x11_screen_capture.cpp)
target_link_libraries(ovra_platform_screen_capture
  PUBLIC ovra_engine
  PRIVATE ovra_warnings ovra_platform_x11 PkgConfig::OVRA_X11_CAPTURE)
