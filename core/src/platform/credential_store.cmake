# Credential store: the Secret Service through libsecret.
pkg_check_modules(OVRA_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(ovra_platform_credential_store STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/secret_service_store.cpp)
target_link_libraries(ovra_platform_credential_store
  PUBLIC ovra_engine
  PRIVATE ovra_warnings PkgConfig::OVRA_LIBSECRET)
