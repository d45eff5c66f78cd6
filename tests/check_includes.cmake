# Fails when a module includes a header of a module it does not link to, that is, one above it
# or beside it. Run as: cmake -DLAYERS=<module_layers.txt> -DSOURCES=<native/src> -P this file.
# The shell may include any module.
cmake_minimum_required(VERSION 3.25)


file(STRINGS ${LAYERS} lines)
set(failures "")
foreach(line ${lines})
    string(REPLACE " " ";" parts "${line}")
    list(POP_FRONT parts module)
    set(allowed ${parts})
    file(GLOB files ${SOURCES}/${module}/*.h ${SOURCES}/${module}/*.cpp)
    foreach(file ${files})
        file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
        foreach(include ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" target "${include}")
            if(IS_DIRECTORY ${SOURCES}/${target} AND NOT target IN_LIST allowed)
                file(RELATIVE_PATH shown ${SOURCES} ${file})
                string(APPEND failures "  ${shown}: ${include}\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "Includes of modules above or beside the including one:\n${failures}")
endif()
