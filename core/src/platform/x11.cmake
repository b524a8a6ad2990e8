# What every X11 back-end shares: the process's X error trap.
pkg_check_modules(OVRA_X11 REQUIRED IMPORTED_TARGET x11)
add_library(ovra_platform_x11 STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/x11_error_trap.cpp)
target_include_directories(ovra_platform_x11 PUBLIC ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(ovra_platform_x11 PUBLIC PkgConfig::OVRA_X11 PRIVATE ovra_warnings)
