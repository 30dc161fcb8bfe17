# SPDX-License-Identifier: MIT
# Debian packages of the kit (CPack DEB), one runtime package per library,
# a development package, a tools package and the services' package.
# packaging/build-deb builds them with one command from a build configured
# for /usr.
set(KIT_MAINTAINER "Telematics kit developers <kit-devel@example.org>")

# Every package carries the copyright file and a changelog, where Debian
# expects them.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
get_property(kit_lib_components GLOBAL PROPERTY KIT_LIBRARY_COMPONENTS)
set(kit_components ${kit_lib_components} ${KIT_COMPONENT_DEV} ${KIT_COMPONENT_TOOLS})
# The daemons' package, once there are daemons to put in it.
get_property(kit_service_targets GLOBAL PROPERTY KIT_SERVICE_TARGETS)
if(kit_service_targets)
  list(APPEND kit_components ${KIT_COMPONENT_SERVICES})
endif()

function(kit_package_name component out)
  if(component STREQUAL KIT_COMPONENT_DEV)
    set(${out} telematics-kit-dev PARENT_SCOPE)
  elseif(component STREQUAL KIT_COMPONENT_TOOLS)
    set(${out} telematics-kit-tools PARENT_SCOPE)
  elseif(component STREQUAL KIT_COMPONENT_SERVICES)
    set(${out} telematics-kit-services PARENT_SCOPE)
  else()
    set(${out} ${component} PARENT_SCOPE)
  endif()
endfunction()

find_program(GZIP gzip)
foreach(component ${kit_components})
  kit_package_name(${component} package)
  set(gz ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.Debian.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/${package})
  # gzip -n: no name or time stamp, so the package is reproducible.
  add_custom_command(OUTPUT ${gz}
    COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog.Debian > ${gz}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
  list(APPEND kit_changelogs ${gz})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${gz}
    DESTINATION ${KIT_INSTALL_DOCDIR}/${package} COMPONENT ${component})
endforeach()
add_custom_target(package_changelogs ALL DEPENDS ${kit_changelogs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telematics-kit)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_VENDOR "Telematics kit developers")
set(CPACK_PACKAGE_CONTACT "${KIT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${kit_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/telematics-kit")
# Dependencies on system libraries come from dpkg-shlibdeps; those between
# our own packages are written out below, exactly versioned.
# dpkg-shlibdeps finds our libraries in the staging trees of their packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(kit_staging ${PROJECT_BINARY_DIR}/_CPack_Packages/${CMAKE_SYSTEM_NAME}/DEB/${CPACK_PACKAGE_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(component ${kit_lib_components})
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${kit_staging}/${component}${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
endforeach()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(kit_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(kit_exact "(= ${kit_deb_version})")

set(kit_lib_packages "")
foreach(component ${kit_lib_components})
  string(TOUPPER ${component} C)
  get_property(description GLOBAL PROPERTY KIT_DESCRIPTION_${component})
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${component})
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_${C}_DESCRIPTION
    "${description} (shared library)\nThis package holds a shared library of the in-vehicle computer's telematics\nkit; programs that use it depend on it.")
  # A shlibs file, so that programs built against the library get their
  # dependency from dpkg-shlibdeps, and the ldconfig trigger.
  get_property(soname GLOBAL PROPERTY KIT_SONAME_${component})
  set(control ${PROJECT_BINARY_DIR}/packaging/${component}/control)
  file(MAKE_DIRECTORY ${control})
  file(WRITE ${control}/shlibs "${soname} ${PROJECT_VERSION_MAJOR} ${component} (>= ${kit_deb_version})\n")
  file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/triggers)
  list(APPEND kit_lib_packages "${component} ${kit_exact}")
endforeach()
string(REPLACE ";" ", " kit_lib_depends "${kit_lib_packages}")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME telematics-kit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${kit_lib_depends}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Telematics kit: development files\nHeaders, development links, pkg-config files, the CMake package and the\nlibrary manual pages of the in-vehicle computer's telematics kit.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME telematics-kit-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${kit_lib_depends}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Telematics kit: tools, simulators and sample programs\nCommand-line tools for the vehicle buses and the platform controller, the\nsimulated controllers and receiver, and the sample programs.")

set(CPACK_DEBIAN_SERVICES_PACKAGE_NAME telematics-kit-services)
set(CPACK_DEBIAN_SERVICES_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SERVICES_PACKAGE_DEPENDS "${kit_lib_depends}")
set(CPACK_COMPONENT_SERVICES_DESCRIPTION
  "Telematics kit: services\nThe daemons that own the in-vehicle computer's controllers and share them\nwith the programs of the box, with their systemd units.")
# Configuration files in /etc are the administrator's: dpkg keeps their
# changes across upgrades.
get_property(kit_conffiles GLOBAL PROPERTY KIT_SERVICE_CONFFILES)
if(kit_conffiles)
  set(control ${PROJECT_BINARY_DIR}/packaging/services/control)
  file(MAKE_DIRECTORY ${control})
  string(REPLACE ";" "\n" conffile_lines "${kit_conffiles}")
  file(WRITE ${control}/conffiles "${conffile_lines}\n")
  set(CPACK_DEBIAN_SERVICES_PACKAGE_CONTROL_EXTRA ${control}/conffiles)
endif()
# The daemons' groups are made at installation, not only at the next boot.
get_property(kit_sysusers GLOBAL PROPERTY KIT_SERVICE_SYSUSERS)
if(kit_sysusers)
  set(control ${PROJECT_BINARY_DIR}/packaging/services/control)
  file(MAKE_DIRECTORY ${control})
  string(REPLACE ";" " " sysusers "${kit_sysusers}")
  file(WRITE ${control}/postinst "#!/bin/sh\nset -e\nif [ \"$1\" = configure ] && command -v systemd-sysusers >/dev/null; then\n    systemd-sysusers ${sysusers}\nfi\n")
  file(CHMOD ${control}/postinst PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_SERVICES_PACKAGE_CONTROL_EXTRA ${control}/postinst)
endif()

include(CPack)
