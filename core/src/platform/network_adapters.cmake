# Network interfaces, addresses and hardware addresses: rtnetlink dumps.
add_library(ovra_platform_network_adapters STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/rtnetlink_adapters.cpp)
target_link_libraries(ovra_platform_network_adapters PUBLIC ovra_engine PRIVATE ovra_warnings)
