# The libraries of the source tree and the layering between them.
#
# Each source folder is one static library that names the libraries it
# uses. Two checks keep those declarations true:
# - when the build is configured, the folders that a library's files
#   include must be exactly the libraries it declares (an include of a
#   folder it does not declare, such as a backend reaching up into the
#   terminal, stops the configuration);
# - each library is linked on its own, whole, with only what it declares
#   (the layercheck_* programs), so a call into an undeclared layer fails
#   to link.

set_property(GLOBAL PROPERTY ZNR_LIBRARIES "")

# znr_library(name folder [uses...]): the .cpp files of src/<folder>.
function(znr_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZNR_LIBRARIES ${name})
  set_property(TARGET ${name} PROPERTY ZNR_FOLDER ${dir})
  set_property(TARGET ${name} PROPERTY ZNR_USES ${ARGN})
endfunction()

function(znr_check_layers)
  get_property(libs GLOBAL PROPERTY ZNR_LIBRARIES)
  foreach(lib ${libs})
    get_property(dir TARGET ${lib} PROPERTY ZNR_FOLDER)
    string(REPLACE "/" "_" key "${dir}")
    set(library_of_${key} ${lib})
  endforeach()
  set(problems "")
  foreach(lib ${libs})
    get_property(dir TARGET ${lib} PROPERTY ZNR_FOLDER)
    file(GLOB files ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
    set(included "")
    foreach(f ${files})
      file(STRINGS ${f} lines REGEX "^#include \"[A-Za-z0-9_/]+/[A-Za-z0-9_]+\\.h\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^#include \"(.*)/[A-Za-z0-9_]+\\.h\".*$" "\\1" incdir "${line}")
        if(NOT incdir STREQUAL dir)
          string(REPLACE "/" "_" key "${incdir}")
          if(DEFINED library_of_${key})
            list(APPEND included ${library_of_${key}})
          else()
            list(APPEND problems "${dir}: ${f} includes ${incdir}/, which is no library's folder")
          endif()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES included)
    list(SORT included)
    get_property(uses TARGET ${lib} PROPERTY ZNR_USES)
    set(declared "")
    foreach(u ${uses})
      if(u MATCHES "^znr_")
        list(APPEND declared ${u})
      endif()
    endforeach()
    list(SORT declared)
    if(NOT included STREQUAL declared)
      list(APPEND problems "${lib} (src/${dir}) declares [${declared}] but includes [${included}]")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Library dependencies do not match the includes:\n  ${text}")
  endif()
  if(NOT ZNR_FUZZ)
    foreach(lib ${libs})
      add_executable(layercheck_${lib} ${CMAKE_SOURCE_DIR}/cmake/layer_check_main.cpp)
      target_link_libraries(layercheck_${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endforeach()
  endif()
endfunction()
