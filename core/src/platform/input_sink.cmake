# Input injection: XTest on the X display.
pkg_check_modules(OVRA_XTEST REQUIRED IMPORTED_TARGET x11 xtst xrandr)
add_library(ovra_platform_input_sink STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/xtest_input_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/evdev_keys.cpp)
target_link_libraries(ovra_platform_input_sink
  PUBLIC ovra_engine ovra_platform_keyboard_layout
  PRIVATE ovra_warnings ovra_platform_x11 PkgConfig::OVRA_XTEST)
