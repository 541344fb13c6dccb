# The demo models file: <build>/demo/KadEX_Dev.cfg is generated from the
# reviewable text list resources/models/models.txt by make_models.
add_executable(make_models ${CMAKE_CURRENT_LIST_DIR}/models/make_models.cpp)
target_link_libraries(make_models PRIVATE kadex_data)
set(kadex_models_file ${PROJECT_BINARY_DIR}/demo/KadEX_Dev.cfg)
add_custom_command(OUTPUT ${kadex_models_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND make_models ${CMAKE_CURRENT_LIST_DIR}/models/models.txt ${kadex_models_file}
  DEPENDS make_models ${CMAKE_CURRENT_LIST_DIR}/models/models.txt
  COMMENT "Generating the demo models file KadEX_Dev.cfg")
add_custom_target(demo_models DEPENDS ${kadex_models_file})
add_dependencies(demo_data demo_models)
