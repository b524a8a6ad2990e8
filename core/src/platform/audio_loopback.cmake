# System sound loopback: the PulseAudio client API on the default sink's monitor.
pkg_check_modules(OVRA_PULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(ovra_platform_audio_loopback STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/pulse_audio_loopback.cpp)
target_link_libraries(ovra_platform_audio_loopback
  PUBLIC ovra_engine
  PRIVATE ovra_warnings PkgConfig::OVRA_PULSE)
