# Windows: wrenhollow.exe is a window program (no console) with the icon and version resource
# of wrenhollow.rc.in. wrenhollow.ico is made from assets/logo.png:
#   convert assets/logo.png -define icon:auto-resize=256,64,48,32,24,16 packaging/windows/wrenhollow.ico
# A packaged-mode build installs the resources beside the executable, where the packaged mode
# reads them, and makes an installer (cpack -G NSIS) after windeployqt has brought in Qt.
set(WH_WINDOWS_ICON ${CMAKE_CURRENT_LIST_DIR}/wrenhollow.ico)
set(WH_VERSION_PATCH ${PROJECT_VERSION_PATCH})
if(WH_VERSION_PATCH STREQUAL "")
  set(WH_VERSION_PATCH 0)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wrenhollow.rc.in ${CMAKE_BINARY_DIR}/packaging/windows/wrenhollow.rc @ONLY)
target_sources(wrenhollow PRIVATE ${CMAKE_BINARY_DIR}/packaging/windows/wrenhollow.rc)
set_target_properties(wrenhollow PROPERTIES WIN32_EXECUTABLE TRUE)

if(WRENHOLLOW_PACKAGED)
  install(TARGETS wrenhollow RUNTIME DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/configs/ DESTINATION configs PATTERN config_settings.json EXCLUDE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION assets)
  set(CPACK_PACKAGE_NAME Wrenhollow)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Wrenhollow")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Wrenhollow)
  set(CPACK_NSIS_MUI_ICON ${WH_WINDOWS_ICON})
  set(CPACK_NSIS_INSTALLED_ICON_NAME wrenhollow.exe)
  set(CPACK_PACKAGE_EXECUTABLES wrenhollow Wrenhollow)
  set(CPACK_GENERATOR NSIS)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  include(CPack)
endif()
