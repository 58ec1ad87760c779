# orvane: the tray program. Included by tray/CMakeLists.txt, so that it is
# built into the program folder (the build's "tray" folder) beside the launcher, the core
# plug-in, the shipped domain list, resources.zip and translations.zip.
set(orvane_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(orvane_tray STATIC
  ${orvane_dir}/LaunchOptions.cpp ${orvane_dir}/RunnerAccess.cpp ${orvane_dir}/SystemTray.cpp
  ${orvane_dir}/RunAtStartup.cpp ${orvane_dir}/TrayLauncher.cpp ${orvane_dir}/ShellChoice.cpp)
target_include_directories(orvane_tray PUBLIC ${orvane_dir})
target_link_libraries(orvane_tray PUBLIC orvane-bootstrap)

# The desktop shell (GTK 3, the StatusNotifierItem indicator, libnotify, keybinder, Xlib), when
# the machine has their development files; without them orvane has the headless shell alone.
# It is a module of its own, "desktopshell.so" in the program folder, that orvane loads only
# where a display is named: the program itself links none of these libraries, and without a
# desktop none of them is mapped.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ORVANE_DESKTOP QUIET gtk+-3.0 ayatana-appindicator3-0.1 libnotify
    keybinder-3.0 x11)
endif()
if(ORVANE_DESKTOP_FOUND)
  add_library(desktopshell MODULE ${orvane_dir}/../desktop/GtkShell.cpp
    ${orvane_dir}/../desktop/DesktopShellModule.cpp)
  # Built as the plug-ins are: no "lib" prefix, linked to the platform library (already in the
  # process that loads it), no search path, into the program folder beside orvane.
  set_target_properties(desktopshell PROPERTIES PREFIX "" SKIP_BUILD_RPATH ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tray)
  target_include_directories(desktopshell PRIVATE ${orvane_dir}/../desktop ${orvane_dir})
  target_include_directories(desktopshell SYSTEM PRIVATE ${ORVANE_DESKTOP_INCLUDE_DIRS})
  target_compile_options(desktopshell PRIVATE ${ORVANE_DESKTOP_CFLAGS_OTHER})
  target_link_libraries(desktopshell PRIVATE orvane-bootstrap ${ORVANE_DESKTOP_LINK_LIBRARIES})
else()
  message(STATUS "orvane: no desktop shell (GTK 3, ayatana-appindicator3, libnotify, "
    "keybinder-3.0 or X11 missing)")
endif()

add_executable(orvane ${orvane_dir}/main.cpp)
target_link_libraries(orvane PRIVATE orvane_tray)
set_target_properties(orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tray)
set_target_properties(orvane_tray PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tray/lib)
add_dependencies(orvane core launcher)
if(TARGET desktopshell)
  add_dependencies(orvane desktopshell)
endif()

# The domain list shipped with the program names one domain, a placeholder unless the
# installer names another (cmake -DORVANE_INSTALL_DOMAIN=...).
set(ORVANE_INSTALL_DOMAIN "orvane.invalid" CACHE STRING
  "The domain that the shipped domainlist.xml names")
if(NOT ORVANE_INSTALL_DOMAIN MATCHES "^[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "ORVANE_INSTALL_DOMAIN is not a domain: ${ORVANE_INSTALL_DOMAIN}")
endif()
configure_file(${orvane_dir}/domainlist.xml.in ${CMAKE_BINARY_DIR}/tray/domainlist.xml @ONLY)

set(program_resources ${CMAKE_BINARY_DIR}/tray/resources.zip
  ${CMAKE_BINARY_DIR}/tray/translations.zip)
add_custom_command(OUTPUT ${program_resources}
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVANE_RESOURCES_ZIP} ${ORVANE_TRANSLATIONS_ZIP}
    ${CMAKE_BINARY_DIR}/tray/
  DEPENDS ${ORVANE_RESOURCES_ZIP} ${ORVANE_TRANSLATIONS_ZIP} orvane_resources orvane_translations
  COMMENT "Copying resources.zip and translations.zip into the program folder")
add_custom_target(orvane_program_resources ALL DEPENDS ${program_resources})
add_dependencies(orvane orvane_program_resources)

if(ORVANE_TESTS)
  orvane_add_test_suite(test_orvane orvane/tests LIBS orvane_testsupport orvane_tray)
endif()
if(TARGET test_orvane)
  target_include_directories(test_orvane PRIVATE ${PROJECT_SOURCE_DIR}/bootstrap/tests)
  orvane_build_path(test_orvane ORVANE_PROGRAM_FOLDER "${CMAKE_BINARY_DIR}/tray")
  add_dependencies(test_orvane orvane orvane-services)
  # The launcher over the real platform runs in child processes: tray_probe, copied into a
  # program folder of each test's own.
  add_executable(tray_probe ${orvane_dir}/tests/probe/TrayProbe.cpp)
  target_link_libraries(tray_probe PRIVATE orvane_tray)
  add_dependencies(test_orvane tray_probe)
  orvane_build_path(test_orvane ORVANE_TRAY_PROBE "$<TARGET_FILE:tray_probe>")
endif()
