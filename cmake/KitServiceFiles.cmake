# SPDX-License-Identifier: MIT
# Run at install time (from install(CODE), where CMAKE_INSTALL_PREFIX is
# the prefix of this installation, `cmake --install --prefix` included):
# the daemons' files that name where the kit lives are written for that
# prefix. Their sources name the packages' places, /usr/sbin and
# /etc/telematics-kit.
#
# The configuration goes to /etc/telematics-kit under /usr (the packages),
# and to etc/telematics-kit under any other prefix, so that an installation
# into a prefix of one's own writes nothing outside it.

function(kit_service_confdir out)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${out} /etc/telematics-kit PARENT_SCOPE)
  else()
    set(${out} ${CMAKE_INSTALL_PREFIX}/etc/telematics-kit PARENT_SCOPE)
  endif()
endfunction()

# Writes `content` to `staged` and installs it into `destination` (DESTDIR
# and the install manifest as for any installed file).
macro(kit_service_install_text content staged destination)
  file(WRITE "${staged}" "${content}")
  file(INSTALL DESTINATION "${destination}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${staged}")
endmacro()

# The unit of daemon `name` from its template: ExecStart with the daemon's
# installed path and, where the configuration is not in /etc, with the
# configuration file named.
macro(kit_service_install_unit template name sbindir stage)
  kit_service_confdir(kit_confdir)
  set(CMAKE_INSTALL_FULL_SBINDIR "${CMAKE_INSTALL_PREFIX}/${sbindir}")
  set(KIT_CONFIG_OPTION "")
  if(NOT kit_confdir STREQUAL "/etc/telematics-kit")
    set(KIT_CONFIG_OPTION " --config ${kit_confdir}/${name}.toml")
  endif()
  file(READ "${template}" kit_text)
  string(REPLACE "/etc/telematics-kit" "${kit_confdir}" kit_text "${kit_text}")
  string(CONFIGURE "${kit_text}" kit_text @ONLY)
  kit_service_install_text("${kit_text}" "${stage}/${name}.service" "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endmacro()

# A configuration file, with the paths it names below /etc/telematics-kit
# moved to the installation's configuration directory.
macro(kit_service_install_config file stage)
  kit_service_confdir(kit_confdir)
  get_filename_component(kit_name "${file}" NAME)
  file(READ "${file}" kit_text)
  string(REPLACE "/etc/telematics-kit" "${kit_confdir}" kit_text "${kit_text}")
  kit_service_install_text("${kit_text}" "${stage}/${kit_name}" "${kit_confdir}")
endmacro()

# An empty folder of the configuration directory.
macro(kit_service_install_folder name)
  kit_service_confdir(kit_confdir)
  message(STATUS "Installing: $ENV{DESTDIR}${kit_confdir}/${name}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${kit_confdir}/${name}")
endmacro()

# A hook of daemon `name` into `folder` of the configuration directory, from
# its template: the daemon's installed path and, where the configuration is
# not in /etc, its configuration file (KIT_UPLINKD_CONFIG and the like).
macro(kit_service_install_hook template name sbindir folder stage)
  kit_service_confdir(kit_confdir)
  set(CMAKE_INSTALL_FULL_SBINDIR "${CMAKE_INSTALL_PREFIX}/${sbindir}")
  string(TOUPPER "KIT_${name}_CONFIG" kit_config_variable)
  set(${kit_config_variable} "")
  if(NOT kit_confdir STREQUAL "/etc/telematics-kit")
    set(${kit_config_variable} "${kit_confdir}/${name}.toml")
  endif()
  get_filename_component(kit_hook "${template}" NAME_WE)
  file(READ "${template}" kit_text)
  string(CONFIGURE "${kit_text}" kit_text @ONLY)
  file(WRITE "${stage}/${kit_hook}" "${kit_text}")
  file(INSTALL DESTINATION "${kit_confdir}/${folder}" TYPE PROGRAM FILES "${stage}/${kit_hook}")
endmacro()
