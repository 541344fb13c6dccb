# The demo settings file: <build>/demo/KadEX.cfg is made from the reviewable
# JSON document resources/settings/KadEX.json by `kadex-cli config import`,
# the same path operators use for their own settings. The document is what
# `kadex-cli config export` prints for the file (a test keeps the two equal),
# so a change to the demo machines or tools is reviewed as a text diff.
set(kadex_settings_file ${PROJECT_BINARY_DIR}/demo/KadEX.cfg)
set(kadex_settings_source ${CMAKE_CURRENT_LIST_DIR}/settings/KadEX.json)
add_custom_command(OUTPUT ${kadex_settings_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND kadex-cli --data-dir ${PROJECT_BINARY_DIR}/demo config import ${kadex_settings_source}
  DEPENDS kadex-cli ${kadex_settings_source}
  COMMENT "Generating the demo settings file KadEX.cfg with kadex-cli config import")
add_custom_target(demo_settings DEPENDS ${kadex_settings_file})
add_dependencies(demo_data demo_settings)
