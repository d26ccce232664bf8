# Writes the deployment header a dev build compiles in, made from the dev
# settings alone (the keys each dev tree makes for itself are not in it), so
# a players' package can be searched for them without a dev tree:
#   cmake -DOUT_DIR=<folder> -P cmake/dev-values.cmake
# Result: <folder>/kestal_deployment_values.h
if(NOT OUT_DIR)
    message(FATAL_ERROR "usage: cmake -DOUT_DIR=<folder> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
set(KESTAL_DEPLOYMENT dev)
get_filename_component(PROJECT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/KestalDeployment.cmake")
kestal_generate_deployment_header("${OUT_DIR}")
