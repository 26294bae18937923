# Every folder of platform/, core/ and app/ is one library that names the folders it uses.
# The declarations are also written to <build>/layers.txt, which the layer check reads to
# refuse an include of a folder the including folder has not declared.

# vellora_module(<folder> [DEPENDS <folders>...] [LIBS <libraries>...] [EXCLUDE <regex>]
#                [SOURCES <extra sources>...])
function(vellora_module folder)
  cmake_parse_arguments(M "" "EXCLUDE" "DEPENDS;LIBS;SOURCES" ${ARGN})
  string(REPLACE "/" "_" target "vellora_${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  list(APPEND sources ${M_SOURCES})
  set(deps)
  foreach(dep ${M_DEPENDS})
    string(REPLACE "/" "_" dep_target "vellora_${dep}")
    list(APPEND deps ${dep_target})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${VELLORA_REPO_DIR})
    target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS})
  else()
    # A folder of headers only: nothing to compile.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VELLORA_REPO_DIR})
    target_link_libraries(${target} INTERFACE ${deps} ${M_LIBS})
  endif()
  string(REPLACE ";" " " dep_text "${M_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY VELLORA_LAYERS "${folder}: ${dep_text}")
endfunction()

# Writes the declared layers for the layer check.
function(vellora_write_layers path)
  get_property(layers GLOBAL PROPERTY VELLORA_LAYERS)
  string(REPLACE ";" "\n" text "${layers}")
  file(WRITE ${path} "${text}\n")
endfunction()
