# Installation and the Debian package of a packaged-mode build (make package).
# Only the application and its resources are installed: the stand-in server and the
# credential scrambler are developer tools and stay out of the package.
if(NOT WRENHOLLOW_PACKAGED)
  return()
endif()
# The rest is Linux's: its file layout, icons and Debian package. The macOS bundle and the
# Windows build install through packaging/macos and packaging/windows.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

install(TARGETS wrenhollow RUNTIME DESTINATION bin)
# Resources beside the executable: <prefix>/share/wrenhollow (configs, Word template, artwork).
# The teacher's own settings file is never shipped.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/configs/ DESTINATION share/wrenhollow/configs
        PATTERN config_settings.json EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION share/wrenhollow/assets)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/wrenhollow.desktop DESTINATION share/applications)

# The school's own settings, kept by its administrator in /etc/wrenhollow (laid out like the data
# folder: configs/, credentials/). They are conffiles: an upgrade or a reinstall never replaces
# what the school wrote there. The program lays them over the packaged copies at each start.
set(WH_SYSTEM_CONFIG_DIR /etc/wrenhollow)
set(_wh_conffiles
    ${WH_SYSTEM_CONFIG_DIR}/configs/config_deployment.json
    ${WH_SYSTEM_CONFIG_DIR}/configs/config_update.json)
install(FILES ${CMAKE_SOURCE_DIR}/configs/config_deployment.json
              ${CMAKE_SOURCE_DIR}/packaging/linux/etc/config_update.json
        DESTINATION ${WH_SYSTEM_CONFIG_DIR}/configs)
string(REPLACE ";" "\n" _wh_conffiles_text "${_wh_conffiles}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${_wh_conffiles_text}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's hardening flags for everything the package holds (bind now and read-only
# relocations, _FORTIFY_SOURCE=2, stack protector, format checks; PIE is the compiler's
# default): the set dpkg-buildflags gives with every hardening feature on, or the same set
# written out where it is missing. Every target of the package lives in this folder, which
# applies the final value of these variables to all of them.
find_program(WH_DPKG_BUILDFLAGS dpkg-buildflags)
if(WH_DPKG_BUILDFLAGS)
  foreach(_kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${WH_DPKG_BUILDFLAGS} --get ${_kind}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _wh_${_kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
else()
  set(_wh_CPPFLAGS "-D_FORTIFY_SOURCE=2")
  set(_wh_CXXFLAGS "-fstack-protector-strong -Wformat -Werror=format-security")
  set(_wh_CFLAGS "${_wh_CXXFLAGS}")
  set(_wh_LDFLAGS "-Wl,-z,relro -Wl,-z,now")
endif()
string(APPEND CMAKE_CXX_FLAGS " ${_wh_CPPFLAGS} ${_wh_CXXFLAGS}")
string(APPEND CMAKE_C_FLAGS " ${_wh_CPPFLAGS} ${_wh_CFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${_wh_LDFLAGS} -pie")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${_wh_LDFLAGS}")
message(STATUS "Package hardening: ${_wh_CPPFLAGS} ${_wh_CXXFLAGS} | ${_wh_LDFLAGS}")

# Icons in the hicolor sizes, scaled from our logo at build time.
find_program(WH_CONVERT convert REQUIRED)
set(_wh_icon_sizes 16 24 32 48 64 128 256)
set(_wh_icons)
foreach(size ${_wh_icon_sizes})
  set(_icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/wrenhollow.png)
  add_custom_command(OUTPUT ${_icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${WH_CONVERT} ${CMAKE_SOURCE_DIR}/assets/logo.png -strip -resize ${size}x${size} ${_icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/logo.png VERBATIM)
  list(APPEND _wh_icons ${_icon})
  install(FILES ${_icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(wh_icons ALL DEPENDS ${_wh_icons})

# Debian's documentation files: copyright, a compressed changelog and the manual page.
set(_wh_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# The changelog's date comes from the source, not from the build: SOURCE_DATE_EPOCH when set,
# else the time of the last commit (string(TIMESTAMP) reads SOURCE_DATE_EPOCH).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _wh_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _wh_git_result ERROR_QUIET)
    if(_wh_git_result EQUAL 0 AND _wh_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${_wh_commit_time})
    endif()
  endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(WARNING "Neither SOURCE_DATE_EPOCH nor the last commit's time: the changelog "
                  "carries the build time")
endif()
string(TIMESTAMP _wh_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  "wrenhollow (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- Wrenhollow maintainers <maintainers@wrenhollow.invalid>  ${_wh_date}\n")
add_custom_command(OUTPUT ${_wh_changelog}
  COMMAND gzip -n -9 -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${_wh_changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
set(_wh_manpage ${CMAKE_BINARY_DIR}/packaging/wrenhollow.1.gz)
add_custom_command(OUTPUT ${_wh_manpage}
  COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/linux/wrenhollow.1 > ${_wh_manpage}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/wrenhollow.1 VERBATIM)
add_custom_target(wh_changelog ALL DEPENDS ${_wh_changelog} ${_wh_manpage})
install(FILES ${_wh_manpage} DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright ${_wh_changelog}
        DESTINATION share/doc/wrenhollow)

set(CPACK_PACKAGE_NAME wrenhollow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Wrenhollow")
set(CPACK_PACKAGE_CONTACT "Wrenhollow maintainers <maintainers@wrenhollow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "daily class reports for preschool teachers, by voice")
# One text, not a list: CMake would join list items with ";" at the start of each line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Wrenhollow lets a preschool teacher write the daily report of a class\n"
  "mostly by voice: the speech is transcribed and rewritten into each field's\n"
  "format, a structured editor corrects everything by hand, and the report is\n"
  "published to the families, exported to Word and sent by e-mail.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins Qt loads at run time (no shared-library link shows them): the platform plugins,
# image formats and the MIME table; and a font with Simplified Chinese glyphs, without which
# the school's names and the Chinese texts are drawn as empty boxes; and the system's CA bundle,
# without which no HTTPS exchange (sign-in, transcription, publish, update) can be verified.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, shared-mime-info, fonts-wqy-microhei | fonts-noto-cjk, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
