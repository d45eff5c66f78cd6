# Fails when package.json or package-lock.json names another version than the project's line of
# the top CMakeLists.txt, which the program is built with.
# Run as: cmake -DVERSION=<x.y.z> -DSOURCE=<source tree> -P this file.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(READ ${SOURCE}/package.json package)
string(JSON found GET "${package}" version)
if(NOT found STREQUAL VERSION)
    string(APPEND failures "  package.json: ${found}\n")
endif()
file(READ ${SOURCE}/package-lock.json lock)
string(JSON found GET "${lock}" version)
string(JSON found_root GET "${lock}" packages "" version)
if(NOT found STREQUAL VERSION OR NOT found_root STREQUAL VERSION)
    string(APPEND failures "  package-lock.json: ${found}, ${found_root}\n")
endif()
if(failures)
    message(FATAL_ERROR "Versions other than the program's ${VERSION}:\n${failures}")
endif()
