# The US keyboard layout's virtual-key to scan-code table.
add_library(ovra_platform_keyboard_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/keyboard_layout.cpp)
target_include_directories(ovra_platform_keyboard_layout PUBLIC ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(ovra_platform_keyboard_layout PRIVATE ovra_warnings)
