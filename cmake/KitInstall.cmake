# SPDX-License-Identifier: MIT
# Install layout of the kit, shared by every library and program.
#
# Libraries go to the multiarch library directory that GNUInstallDirs picks
# (lib/<triplet> under /usr on Debian, lib elsewhere) as libX.so.<version>
# with its SONAME link; headers go to a directory of the kit's own, so that
# none of our files shares a path with another package's (our gps.h and
# libgps.so must live beside the files of the system's GPS daemon packages).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIT_PACKAGE_NAME telematics_kit)
set(KIT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/telematics-kit)
set(KIT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${KIT_PACKAGE_NAME})
set(KIT_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Development links that would clash with another package's are kept here.
set(KIT_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/telematics-kit)
set(KIT_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc)

# Installed under the system prefix, programs find the libraries on the
# normal search path and carry no run-time path (distributions reject one);
# in any other prefix they find them relative to themselves.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KIT_INSTALL_RPATH "")
else()
  set(KIT_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

# Sets the run-time path of an installed binary. Where it differs from the
# build tree's ($ORIGIN/../lib), the binary is built with the build tree's
# and rewritten when installed (in a tree configured for /usr only).
function(kit_install_rpath target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KIT_INSTALL_RPATH}")
  if(NOT KIT_INSTALL_RPATH STREQUAL "$ORIGIN/../lib")
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH OFF
      BUILD_RPATH "$ORIGIN/../lib")
  endif()
endfunction()

# Debian package (CPack component) of each installed file: one runtime
# package per library (lib<name><major>), the development files, the
# programs.
set(KIT_COMPONENT_DEV dev)
set(KIT_COMPONENT_TOOLS tools)
set(KIT_COMPONENT_SERVICES services)

# kit_library_objects(<name> [HIDDEN] <source>...): the objects of one of
# the kit's libraries, with its own copy of the portability layer (so that
# two libraries in one process never share its state); HIDDEN exports only
# what the library marks for export.
function(kit_library_objects name)
  cmake_parse_arguments(K "HIDDEN" "" "" ${ARGN})
  add_library(${name} OBJECT ${K_UNPARSED_ARGUMENTS} ${PORTABILITY_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/portability
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include)
  if(K_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# kit_shared_library(<target> DESCRIPTION <text> HEADERS <header>...
#                    [PC_NAME <name>] [PRIVATE_NAMELINK])
# Versions and installs a library of the kit: the real file, its SONAME link
# and a development link (in the kit's private library directory with
# PRIVATE_NAMELINK), its headers, a pkg-config file and the CMake targets
# <target>::<target>.
function(kit_shared_library target)
  cmake_parse_arguments(K "PRIVATE_NAMELINK" "DESCRIPTION;PC_NAME" "HEADERS" ${ARGN})
  if(NOT K_PC_NAME)
    set(K_PC_NAME ${target})
  endif()
  set(component lib${target}${PROJECT_VERSION_MAJOR})
  set_property(GLOBAL APPEND PROPERTY KIT_LIBRARY_COMPONENTS ${component})
  set_property(GLOBAL APPEND PROPERTY KIT_LIBRARY_TARGETS ${target})
  set_property(GLOBAL PROPERTY KIT_DESCRIPTION_${component} "${K_DESCRIPTION}")
  set_property(GLOBAL PROPERTY KIT_SONAME_${component} lib${target})

  # Like the programs, a library carries the run-time path of the prefix
  # (none under /usr).
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  kit_install_rpath(${target})
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${KIT_INSTALL_INCLUDEDIR}>)

  set(libdir_for_pc ${CMAKE_INSTALL_LIBDIR})
  if(K_PRIVATE_NAMELINK)
    install(TARGETS ${target} EXPORT ${target}-targets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_SKIP)
    # The development link lives apart and points back at the SONAME link.
    file(RELATIVE_PATH up /${KIT_INSTALL_PRIVATE_LIBDIR} /${CMAKE_INSTALL_LIBDIR})
    set(link ${PROJECT_BINARY_DIR}/namelinks/${target}/lib${target}.so)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/namelinks/${target})
    file(CREATE_LINK ${up}/lib${target}.so.${PROJECT_VERSION_MAJOR} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${KIT_INSTALL_PRIVATE_LIBDIR} COMPONENT ${KIT_COMPONENT_DEV})
    set(libdir_for_pc ${KIT_INSTALL_PRIVATE_LIBDIR})
  else()
    install(TARGETS ${target} EXPORT ${target}-targets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
        NAMELINK_COMPONENT ${KIT_COMPONENT_DEV})
  endif()
  install(EXPORT ${target}-targets NAMESPACE ${target}::
    DESTINATION ${KIT_INSTALL_CMAKEDIR} COMPONENT ${KIT_COMPONENT_DEV})
  install(FILES ${K_HEADERS} DESTINATION ${KIT_INSTALL_INCLUDEDIR} COMPONENT ${KIT_COMPONENT_DEV})

  set(KIT_PC_NAME ${K_PC_NAME})
  set(KIT_PC_DESCRIPTION "${K_DESCRIPTION}")
  set(KIT_PC_LIBNAME ${target})
  set(KIT_PC_LIBDIR ${libdir_for_pc})
  # The prefix is found from the file's own place, so the tree can be moved
  # (DESTDIR, cmake --install --prefix) and still give the right paths.
  file(RELATIVE_PATH KIT_PC_UP /${KIT_INSTALL_PKGCONFIGDIR} /)
  string(REGEX REPLACE "/$" "" KIT_PC_UP "${KIT_PC_UP}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${K_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${K_PC_NAME}.pc
    DESTINATION ${KIT_INSTALL_PKGCONFIGDIR} COMPONENT ${KIT_COMPONENT_DEV})
endfunction()

# kit_program(<target>...): installs programs of the kit (tools, simulators,
# demos) with the run-time path of the install prefix.
function(kit_program)
  foreach(target ${ARGN})
    kit_install_rpath(${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT ${KIT_COMPONENT_TOOLS})
    set_property(GLOBAL APPEND PROPERTY KIT_PROGRAMS ${target})
  endforeach()
endfunction()

# Called once at the end of the top-level list: the CMake package files
# that bring every library's targets.
function(kit_install_package)
  get_property(targets GLOBAL PROPERTY KIT_LIBRARY_TARGETS)
  set(KIT_TARGETS ${targets})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KitConfig.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/${KIT_PACKAGE_NAME}Config.cmake
    INSTALL_DESTINATION ${KIT_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/${KIT_PACKAGE_NAME}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${KIT_PACKAGE_NAME}Config.cmake
    ${PROJECT_BINARY_DIR}/cmake/${KIT_PACKAGE_NAME}ConfigVersion.cmake
    DESTINATION ${KIT_INSTALL_CMAKEDIR} COMPONENT ${KIT_COMPONENT_DEV})
endfunction()
