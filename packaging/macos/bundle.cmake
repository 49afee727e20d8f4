# macOS: the application is a bundle, wrenhollow.app. Its Info.plist (Info.plist.in beside this
# file) carries the microphone usage description, without which macOS refuses the microphone,
# and the logo is its icon. A packaged-mode build installs the resources into
# Contents/Resources, where the packaged mode reads them, and makes a disk image
# (cpack -G DragNDrop) after macdeployqt has brought in the Qt frameworks.
set(_wh_icns ${CMAKE_SOURCE_DIR}/assets/logo.icns)
target_sources(wrenhollow PRIVATE ${_wh_icns})
set_source_files_properties(${_wh_icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
set_target_properties(wrenhollow PROPERTIES
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_LIST_DIR}/Info.plist.in
  MACOSX_BUNDLE_BUNDLE_NAME Wrenhollow
  MACOSX_BUNDLE_GUI_IDENTIFIER org.wrenhollow.desktop
  MACOSX_BUNDLE_ICON_FILE logo.icns
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION})

if(WRENHOLLOW_PACKAGED)
  install(TARGETS wrenhollow BUNDLE DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/configs/ DESTINATION wrenhollow.app/Contents/Resources/configs
          PATTERN config_settings.json EXCLUDE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION wrenhollow.app/Contents/Resources/assets)
  set(CPACK_PACKAGE_NAME Wrenhollow)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Wrenhollow")
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  include(CPack)
endif()
