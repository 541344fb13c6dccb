# The demo help: <build>/demo/KadEX.txt in Windows-1251 from the UTF-8 text
# resources/help/KadEX.txt, and the pictures it names (lathe_axes.bmp,
# mill_axes.jpg), written by make_help.
add_executable(make_help ${CMAKE_CURRENT_LIST_DIR}/help/make_help.cpp)
target_link_libraries(make_help PRIVATE kadex_data)
set(kadex_help_source ${CMAKE_CURRENT_LIST_DIR}/help/KadEX.txt)
set(kadex_help_outputs ${PROJECT_BINARY_DIR}/demo/KadEX.txt ${PROJECT_BINARY_DIR}/demo/lathe_axes.bmp
    ${PROJECT_BINARY_DIR}/demo/mill_axes.jpg)
add_custom_command(OUTPUT ${kadex_help_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND make_help ${kadex_help_source} ${PROJECT_BINARY_DIR}/demo
  DEPENDS make_help ${kadex_help_source}
  COMMENT "Generating the demo help KadEX.txt and its pictures")
add_custom_target(demo_help DEPENDS ${kadex_help_outputs})
add_dependencies(demo_data demo_help)
