# The Windows view of the tray program: plain Win32 over the shared models (included from
# tray/CMakeLists.txt on WIN32 builds).
add_library(tray_win32_view STATIC
  win32/settings_window.cpp
  win32/konfigurator_forms.cpp
  win32/konfigurator_class.cpp
  win32/message_boxes.cpp
)
target_link_libraries(tray_win32_view PUBLIC quorlan_win32_api tray_models tray_window_layout
                                             user32 gdi32 shell32)

# Icon and manifest; the programs that show the windows link it.
set(tray_win32_resources ${CMAKE_CURRENT_SOURCE_DIR}/win32/tray_resources.rc)
set(tray_win32_resource_files ${CMAKE_CURRENT_SOURCE_DIR}/resources/quorlan_tray.ico
                              ${CMAKE_CURRENT_SOURCE_DIR}/win32/QuorlanTray.manifest)
set_source_files_properties(${tray_win32_resources} PROPERTIES
                            OBJECT_DEPENDS "${tray_win32_resource_files}")

# The tray keeps a version record of its own.
quorlan_add_program(QuorlanTray.exe win32/main_win.cpp ${tray_win32_resources}
                    EXE_NAME QuorlanTray GUI VERSION 0.1.0.0)
target_include_directories(QuorlanTray.exe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources
                                                   ${CMAKE_CURRENT_SOURCE_DIR}/win32)
target_link_libraries(QuorlanTray.exe PRIVATE tray_win32_view advapi32)

install(TARGETS QuorlanTray.exe RUNTIME DESTINATION modules/QuorlanTray)

if(QUORLAN_BUILD_TESTS)
  # The view under Wine: windows need an X display, so the whole program runs as one test
  # beside an Xvfb of its own (scripts/tray/with-xvfb.sh), which also keeps one Wine desktop
  # for it.
  add_executable(tray_win32_view_tests
    win32/window_layout_test.cpp
    win32/settings_window_test.cpp
    win32/konfigurator_class_test.cpp
    ${tray_win32_resources}
  )
  target_include_directories(tray_win32_view_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources
                                                           ${CMAKE_CURRENT_SOURCE_DIR}/win32)
  target_link_libraries(tray_win32_view_tests PRIVATE tray_win32_test_support)
  target_compile_definitions(tray_win32_view_tests PRIVATE
                             QUORLAN_TRAY_PROGRAM="$<TARGET_FILE:QuorlanTray.exe>")
  add_dependencies(tray_win32_view_tests QuorlanTray.exe)
  add_test(NAME tray_win32_view_tests
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/tray/with-xvfb.sh
                   ${QUORLAN_WINE} $<TARGET_FILE:tray_win32_view_tests>)
  set_tests_properties(tray_win32_view_tests PROPERTIES LABELS tray TIMEOUT 240)
endif()
