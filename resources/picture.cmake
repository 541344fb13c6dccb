# The demo path picture: <build>/demo/Kadex.bmp, a blank 1000 × 1000 24-bit
# picture written by make_picture, so a simulated machine of the demo folder
# draws its path from the first run.
add_executable(make_picture ${CMAKE_CURRENT_LIST_DIR}/picture/make_picture.cpp)
target_link_libraries(make_picture PRIVATE kadex_model)
set(kadex_picture_file ${PROJECT_BINARY_DIR}/demo/Kadex.bmp)
add_custom_command(OUTPUT ${kadex_picture_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND make_picture ${kadex_picture_file}
  DEPENDS make_picture
  COMMENT "Generating the demo path picture Kadex.bmp")
add_custom_target(demo_picture DEPENDS ${kadex_picture_file})
add_dependencies(demo_data demo_picture)
