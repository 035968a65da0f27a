# Debian's libraries, found the same way natively and for the unit.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)

find_path(JSONCPP_INCLUDE_DIR json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
find_library(JSONCPP_LIBRARY jsoncpp REQUIRED)
add_library(deps::jsoncpp INTERFACE IMPORTED)
target_include_directories(deps::jsoncpp INTERFACE ${JSONCPP_INCLUDE_DIR})
target_link_libraries(deps::jsoncpp INTERFACE ${JSONCPP_LIBRARY})

# The arm package of yaml-cpp's headers conflicts with the native one; the shared
# headers and the arm runtime library are enough.
find_path(YAMLCPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)
find_library(YAMLCPP_LIBRARY NAMES yaml-cpp libyaml-cpp.so.0.7 REQUIRED)
add_library(deps::yamlcpp INTERFACE IMPORTED)
target_include_directories(deps::yamlcpp INTERFACE ${YAMLCPP_INCLUDE_DIR})
target_link_libraries(deps::yamlcpp INTERFACE ${YAMLCPP_LIBRARY})

find_path(MODBUS_INCLUDE_DIR modbus.h PATH_SUFFIXES modbus)
find_library(MODBUS_LIBRARY modbus)
if(MODBUS_INCLUDE_DIR AND MODBUS_LIBRARY)
  add_library(deps::modbus INTERFACE IMPORTED)
  target_include_directories(deps::modbus INTERFACE ${MODBUS_INCLUDE_DIR})
  target_link_libraries(deps::modbus INTERFACE ${MODBUS_LIBRARY})
  set(GENCTL_HAVE_MODBUS ON)
endif()

find_package(GTest REQUIRED)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
endif()
