# A part of the program kept in a module of its own, loaded the first time it is needed, so that
# starting the program never loads the libraries behind it (it is looked for next to the
# executable, in ../lib beside its folder, or where the build put it). OWNER, the library that
# loads it, is built after it and learns its file name and where the build put it
# (PARVEL_<MACRO>_MODULE_NAME and PARVEL_<MACRO>_MODULE_BUILT).
function(parvel_add_module name)
  cmake_parse_arguments(M "" "OWNER;MACRO" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${M_LIBRARIES} parvel_warnings)
  set_target_properties(${name} PROPERTIES
    PREFIX "lib" CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_dependencies(${M_OWNER} ${name})
  target_compile_definitions(${M_OWNER} PRIVATE
    PARVEL_${M_MACRO}_MODULE_NAME="$<TARGET_FILE_NAME:${name}>"
    PARVEL_${M_MACRO}_MODULE_BUILT="$<TARGET_FILE:${name}>")
endfunction()
