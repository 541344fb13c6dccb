# kadex_library(NAME [QT] DEPS lib...): static library kadex_NAME from src/NAME/*.cpp.
# Headers are included as "NAME/Header.h" from src/. DEPS are the libraries
# below this one; each call is also recorded in the global property
# KADEX_LAYERS ("name:QT-or-CORE:dep,dep"), from which the layering test
# (cmake/CheckLayering.cmake) learns what each folder may include.
function(kadex_library name)
  cmake_parse_arguments(K "QT" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kadex_${name} STATIC ${srcs})
  target_include_directories(kadex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(d ${K_DEPS})
    target_link_libraries(kadex_${name} PUBLIC kadex_${d})
  endforeach()
  if(K_LIBS)
    target_link_libraries(kadex_${name} PUBLIC ${K_LIBS})
  endif()
  if(K_QT)
    set(kind QT)
  else()
    set(kind CORE)
  endif()
  string(REPLACE ";" "," deps "${K_DEPS}")
  set_property(GLOBAL APPEND PROPERTY KADEX_LAYERS "${name}:${kind}:${deps}")
  if(K_QT)
    set_target_properties(kadex_${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(kadex_${name} PUBLIC Qt6::Widgets)
  endif()
endfunction()
