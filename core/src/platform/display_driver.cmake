# Virtual-display driver: a control device file (setting OVRA_DISPLAY_DRIVER_DEVICE).
add_library(ovra_platform_display_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/device_file_display_driver.cpp)
target_link_libraries(ovra_platform_display_driver PUBLIC ovra_engine PRIVATE ovra_warnings)
