# What `cmake --install` puts where, beyond each directory's own programs:
#   Runtime      KMXService, KMXTool, libKMX.so (soname libKMX.so, as the
#                board's existing programs link it)
#   Development  kmx.h, kmx.pc, the CMake package (find_package(KMX))
#   Standin      the host MI_AO stand-in, so that installed programs run on a PC
#   Init         the SysV/BusyBox init script and the systemd unit, each on its option
#   Manuals      KMXTool(1), KMXService(8)
# The options are in cmake/KmxOptions.cmake.
include(CMakePackageConfigHelpers)

# libKMX: the headers and the library for clients, found by pkg-config and by CMake.
if(TARGET KMX)
    install(TARGETS KMX EXPORT KMXTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
            INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/libkmx/include/kmx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            COMPONENT Development)

    # Absolute paths under the prefix: pkg-config puts PKG_CONFIG_SYSROOT_DIR
    # before them, as a cross build (Buildroot, Yocto) wants. The prefix is
    # the one of the install (cmake --install --prefix), not of the configure,
    # so the file is written when it is installed.
    foreach(kind LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(KMX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
        else()
            set(KMX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(kmx_pc ${PROJECT_BINARY_DIR}/kmx.pc)
    install(CODE "
        set(KMX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        set(KMX_PC_LIBDIR [[${KMX_PC_LIBDIR}]])
        set(KMX_PC_INCLUDEDIR [[${KMX_PC_INCLUDEDIR}]])
        set(PROJECT_VERSION ${PROJECT_VERSION})
        configure_file([[${PROJECT_SOURCE_DIR}/packaging/kmx.pc.in]] [[${kmx_pc}]] @ONLY)
    " COMPONENT Development)
    install(FILES ${kmx_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

    set(kmx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KMX)
    install(EXPORT KMXTargets NAMESPACE KMX:: FILE KMXTargets.cmake DESTINATION ${kmx_cmake_dir}
            COMPONENT Development)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/KMXConfig.cmake.in
                                  ${PROJECT_BINARY_DIR}/KMXConfig.cmake INSTALL_DESTINATION ${kmx_cmake_dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/KMXConfigVersion.cmake
                                     COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/KMXConfig.cmake ${PROJECT_BINARY_DIR}/KMXConfigVersion.cmake
            DESTINATION ${kmx_cmake_dir} COMPONENT Development)
endif()

# The stand-in beside libKMX, and the programs told where to find both
# without ldconfig or LD_LIBRARY_PATH: relative run paths, so that a DESTDIR
# or a moved prefix works as well.
if(KMX_INSTALL_STANDIN AND TARGET mi_ao)
    install(TARGETS mi_ao LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Standin)
    file(RELATIVE_PATH kmx_bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
    foreach(program KMXService KMXTool)
        if(TARGET ${program})
            set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${kmx_bin_to_lib}")
        endif()
    endforeach()
    # KMX_SetVolume loads libmi_ao.so at its first call: from beside libKMX.
    if(TARGET KMX)
        set_target_properties(KMX PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
endif()

# Running the service at boot. Both files name the installed KMXService, so
# they are written when they are installed, from the prefix of the install
# (cmake --install --prefix, or the configured one), as kmx.pc is. The init
# script goes to the full SYSCONFDIR of that prefix by GNUInstallDirs' rule:
# /etc for /usr and /, /etc/opt/NAME for /opt/NAME, PREFIX/etc elsewhere.
# BusyBox's rcS starts only /etc/init.d/S??*: KMX_SYSV_INIT_NAME=S60kmxservice.
# With an option off, its file is still installed by `--component Init`.
foreach(option KMX_INSTALL_SYSV_INIT KMX_INSTALL_SYSTEMD_UNIT)
    if(${option})
        set(${option}_EXCLUDE "")
    else()
        set(${option}_EXCLUDE EXCLUDE_FROM_ALL)
    endif()
endforeach()
set(kmx_init_dir ${PROJECT_BINARY_DIR}/init)
install(CODE "
    set(kmx_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(kmx_bindir [[${CMAKE_INSTALL_BINDIR}]])
    if(NOT IS_ABSOLUTE \"\${kmx_bindir}\")
        set(kmx_bindir \"\${kmx_prefix}/\${kmx_bindir}\")
    endif()
    set(KMX_SERVICE_BINARY \"\${kmx_bindir}/KMXService\")
    cmake_path(SET KMX_SERVICE_BINARY NORMALIZE \"\${KMX_SERVICE_BINARY}\")
" COMPONENT Init)
install(CODE "
    set(kmx_sysconfdir [[${CMAKE_INSTALL_SYSCONFDIR}]])
    if(IS_ABSOLUTE \"\${kmx_sysconfdir}\")
    elseif(kmx_prefix MATCHES \"^/(usr/?)?$\")
        set(kmx_sysconfdir \"/\${kmx_sysconfdir}\")
    elseif(kmx_prefix MATCHES \"^/opt/(.*)\")
        set(kmx_sysconfdir \"/\${kmx_sysconfdir}/opt/\${CMAKE_MATCH_1}\")
    else()
        set(kmx_sysconfdir \"\${kmx_prefix}/\${kmx_sysconfdir}\")
    endif()
    cmake_path(SET kmx_sysconfdir NORMALIZE \"\${kmx_sysconfdir}\")
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/sysv/KMXService.in]]
                   [[${kmx_init_dir}/${KMX_SYSV_INIT_NAME}]] @ONLY)
    file(INSTALL DESTINATION \"\${kmx_sysconfdir}/init.d\" TYPE PROGRAM
         FILES [[${kmx_init_dir}/${KMX_SYSV_INIT_NAME}]])
" COMPONENT Init ${KMX_INSTALL_SYSV_INIT_EXCLUDE})
install(CODE "
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/systemd/KMXService.service.in]]
                   [[${kmx_init_dir}/KMXService.service]] @ONLY)
" COMPONENT Init ${KMX_INSTALL_SYSTEMD_UNIT_EXCLUDE})
install(FILES ${kmx_init_dir}/KMXService.service DESTINATION ${KMX_SYSTEMD_UNIT_DIR}
        COMPONENT Init ${KMX_INSTALL_SYSTEMD_UNIT_EXCLUDE})

install(FILES ${PROJECT_SOURCE_DIR}/man/man1/KMXTool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Manuals)
install(FILES ${PROJECT_SOURCE_DIR}/man/man8/KMXService.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT Manuals)
