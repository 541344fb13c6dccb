# The demo settings file: <build>/demo/KadEX.cfg is generated from the
# reviewable text list resources/settings/settings.txt by make_settings,
# which takes the machines' parameter blocks from the generated models file.
add_executable(make_settings ${CMAKE_CURRENT_LIST_DIR}/settings/make_settings.cpp)
target_link_libraries(make_settings PRIVATE kadex_data)
set(kadex_settings_file ${PROJECT_BINARY_DIR}/demo/KadEX.cfg)
add_custom_command(OUTPUT ${kadex_settings_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND make_settings ${PROJECT_BINARY_DIR}/demo/KadEX_Dev.cfg
          ${CMAKE_CURRENT_LIST_DIR}/settings/settings.txt ${kadex_settings_file}
  DEPENDS make_settings ${CMAKE_CURRENT_LIST_DIR}/settings/settings.txt ${PROJECT_BINARY_DIR}/demo/KadEX_Dev.cfg
  COMMENT "Generating the demo settings file KadEX.cfg")
add_custom_target(demo_settings DEPENDS ${kadex_settings_file})
add_dependencies(demo_data demo_settings)
