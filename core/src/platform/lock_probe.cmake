# Screen-lock state: logind over the system bus (GDBus) and the screen saver's lock state on X.
pkg_check_modules(OVRA_LOCK_PROBE REQUIRED IMPORTED_TARGET gio-2.0 x11)
add_library(ovra_platform_lock_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/session_lock_probe.cpp)
target_link_libraries(ovra_platform_lock_probe
  PUBLIC ovra_engine
  PRIVATE ovra_warnings ovra_platform_x11 PkgConfig::OVRA_LOCK_PROBE)
