# Adds every direct subfolder of the current source folder that has a
# CMakeLists.txt, so that areas owned by different people need no shared edits.
macro(tembra_add_subdirs)
  file(GLOB _tembra_dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_dir ${_tembra_dirs})
    if(IS_DIRECTORY ${_dir} AND EXISTS ${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endmacro()
