# Virtual HID keyboard device (setting OVRA_HID_DEVICE, uhid by default).
add_library(ovra_platform_hid_device STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/hid_device.cpp)
target_link_libraries(ovra_platform_hid_device PUBLIC ovra_engine PRIVATE ovra_warnings)
