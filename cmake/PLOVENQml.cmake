# One QML module per area of the desktop application. The area folder's C++ (view models registered with
# QML_ELEMENT, plain presentation types) and its QML files, SVG icons and fonts become a static backing
# library `PLOVENFaldimere<Area>` with the URI `PLOVEN.Faldimere.<Area>`; its QML files are compiled to bytecode
# ahead of time and served from the resource system. The backing library links PLOVENFaldimereCore, so view
# models reach the application core.
#
# Every area is recorded in a global property; `ploven_link_qml_modules` links all of them, with their
# static plugins, into an executable and imports the plugins there (an import in a static library would
# be dropped by the linker). Add the areas before the executables that link them.
#
# Files are taken from the area folder by pattern, so a new view or view model needs no list edited:
#   *.cpp / *.hpp -> C++ sources; *.qml -> QML files; icons/*.svg, fonts/* -> resources.
# LIBRARIES names further libraries the area links.
function(ploven_add_qml_module area)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set(target "PLOVENFaldimere${area}")
  file(GLOB cpp_sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
  file(GLOB qml_absolute CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.qml")
  file(GLOB resource_absolute CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/icons/*.svg" "${CMAKE_CURRENT_SOURCE_DIR}/fonts/*")
  # qt_add_qml_module wants paths relative to the area folder: they become the paths inside the module.
  set(qml_files "")
  foreach(file IN LISTS qml_absolute)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    list(APPEND qml_files "${relative}")
  endforeach()
  set(resource_files "")
  foreach(file IN LISTS resource_absolute)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    list(APPEND resource_files "${relative}")
  endforeach()

  qt_add_library(${target} STATIC)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  ploven_target_warnings(${target})
  # An area's units share the Qt Quick headers, which cost most of each unit's compile time.
  ploven_unity_build(${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC PLOVENFaldimereCore Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick
    Qt6::QuickControls2 ${ARG_LIBRARIES})
  # The QML modules among the libraries are the module's dependencies: qmllint finds there the C++ types
  # that its view models take from them.
  set(dependencies QtQuick)
  foreach(library IN LISTS ARG_LIBRARIES)
    set(uri "")
    if(TARGET ${library})
      get_target_property(uri ${library} QT_QML_MODULE_URI)
    elseif(library MATCHES "^PLOVENFaldimere(.+)$")
      # An area added after this one: a QML module where its folder holds QML files.
      set(library_area "${CMAKE_MATCH_1}")
      file(GLOB library_qml "${PROJECT_SOURCE_DIR}/PLOVENFaldimere/${library_area}/*.qml")
      if(library_qml)
        set(uri "PLOVEN.Faldimere.${library_area}")
      endif()
    endif()
    if(uri)
      list(APPEND dependencies "${uri}")
    endif()
  endforeach()
  qt_add_qml_module(${target}
    URI "PLOVEN.Faldimere.${area}"
    VERSION 1.0
    DEPENDENCIES ${dependencies}
    RESOURCE_PREFIX /qt/qml
    SOURCES ${cpp_sources}
    QML_FILES ${qml_files}
    RESOURCES ${resource_files}
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/qml/PLOVEN/Faldimere/${area}")
  # The QML is compiled to bytecode alone, which is the same in every build: the C++ that qmlcachegen
  # otherwise writes for the bindings declares its locals in an order that changes from run to run, so
  # each build compiled those units anew.
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  ploven_leave_out_plugin_initializer(${target})
  # The compiled QML of an area is one unit per file, each in a namespace of its own, with the same
  # headers: compiled in batches.
  if(TARGET ${target}_qmlcache)
    set_target_properties(${target}_qmlcache PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 24)
  endif()
  set_property(GLOBAL APPEND PROPERTY PLOVEN_QML_AREAS "${area}")
endfunction()

# Qt gives a module's static plugin an initializer object of its own, one unit that parses Qt's core headers for a
# single Q_IMPORT_PLUGIN line. ploven_link_qml_modules imports every plugin in the executable that links it, so
# the initializer compiles nothing. Called after qt_add_qml_module, in the folder of the module's backing target.
function(ploven_leave_out_plugin_initializer target)
  if(TARGET ${target}plugin_init)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}plugin_init.cpp"
                                TARGET_DIRECTORY ${target}plugin_init PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# Links every area's QML module into `target` and imports its static plugin there.
function(ploven_link_qml_modules target)
  get_property(areas GLOBAL PROPERTY PLOVEN_QML_AREAS)
  set(imports "// Generated: imports the static QML plugins of the application's areas.\n#include <QtQml/qqmlextensionplugin.h>\n")
  foreach(area IN LISTS areas)
    target_link_libraries(${target} PRIVATE "PLOVENFaldimere${area}" "PLOVENFaldimere${area}plugin")
    string(APPEND imports "Q_IMPORT_QML_PLUGIN(PLOVEN_Faldimere_${area}Plugin)\n")
  endforeach()
  # Modules of the libraries below the application (PLOVEN_QML_LIBRARY_MODULES holds pairs of the
  # backing target and the plugin's class).
  get_property(libraries GLOBAL PROPERTY PLOVEN_QML_LIBRARY_MODULES)
  while(libraries)
    list(POP_FRONT libraries library plugin)
    target_link_libraries(${target} PRIVATE "${library}" "${library}plugin")
    string(APPEND imports "Q_IMPORT_QML_PLUGIN(${plugin})\n")
  endwhile()
  set(imports_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_qml_imports.cpp")
  file(CONFIGURE OUTPUT "${imports_file}" CONTENT "${imports}")
  target_sources(${target} PRIVATE "${imports_file}")
  set_source_files_properties("${imports_file}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
