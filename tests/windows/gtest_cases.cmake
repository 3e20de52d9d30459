# Each case of a GoogleTest program of the Windows build as a CTest test of its own, as GoogleTest's
# own discovery makes them on Linux: named Suite.Case (a parameterized case by its name, never its
# parameter's value) and run alone with --gtest_filter, under Wine through the emulator. CTest
# includes this (tests/CMakeLists.txt, envlist_add_gtest) as it reads the tests; the cases are
# listed by the program itself (--gtest_list_tests, one short run under Wine) once after each
# build of it, into CASES, which is read from then on. Where the listing fails, the whole program
# is one test, so that its failure shows, and the next run of CTest lists it again.
#   envlist_gtest_cases(NAME <target> PROGRAM <.exe> EMULATOR <wine-run.sh> CASES <file>
#                       WORKING_DIRECTORY <dir> [PROPERTIES <name> <value>...])
function(envlist_gtest_cases)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PROGRAM;EMULATOR;CASES;WORKING_DIRECTORY" "PROPERTIES")
    if(NOT EXISTS "${arg_PROGRAM}")
        add_test("${arg_NAME}_NOT_BUILT" "${arg_NAME}_NOT_BUILT")
        return()
    endif()
    if(NOT EXISTS "${arg_CASES}" OR NOT "${arg_CASES}" IS_NEWER_THAN "${arg_PROGRAM}" OR
       NOT "${arg_CASES}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}" OR
       NOT "${arg_CASES}" IS_NEWER_THAN "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
        # Every property as a bracket argument, so that no value is split or read as a variable.
        set(properties "WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]")
        string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
        foreach(item IN LISTS arg_PROPERTIES)
            string(APPEND properties " [==[${item}]==]")
        endforeach()

        execute_process(COMMAND "${arg_EMULATOR}" "${arg_PROGRAM}" --gtest_list_tests
                        WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" OUTPUT_VARIABLE listing
                        RESULT_VARIABLE status TIMEOUT 300)
        # The runtime writes CR LF; a ';' (in a parameter's value, which is left out) would split
        # the list of lines.
        string(REPLACE "\r" "" listing "${listing}")
        string(REPLACE ";" "," listing "${listing}")
        string(REPLACE "\n" ";" lines "${listing}")
        set(cases "")
        set(suite "")
        set(count 0)
        foreach(line IN LISTS lines)
            if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
                set(suite "${CMAKE_MATCH_1}")
            elseif(suite AND line MATCHES "^  ([^ #]+)( +#.*)?$")
                set(test "${suite}.${CMAKE_MATCH_1}")
                string(APPEND cases "add_test([==[${test}]==] [==[${arg_EMULATOR}]==] [==[${arg_PROGRAM}]==] "
                                    "[==[--gtest_filter=${test}]==])\n"
                                    "set_tests_properties([==[${test}]==] PROPERTIES ${properties})\n")
                math(EXPR count "${count} + 1")
            endif()
        endforeach()
        if(NOT status EQUAL 0 OR count EQUAL 0)
            message(WARNING "${arg_NAME}: its cases could not be listed (${status}); it runs as one test")
            file(REMOVE "${arg_CASES}")
            file(WRITE "${arg_CASES}.whole"
                 "add_test([==[${arg_NAME}]==] [==[${arg_EMULATOR}]==] [==[${arg_PROGRAM}]==])\n"
                 "set_tests_properties([==[${arg_NAME}]==] PROPERTIES ${properties})\n")
            include("${arg_CASES}.whole")
            return()
        endif()
        file(WRITE "${arg_CASES}" "${cases}")
    endif()
    include("${arg_CASES}")
endfunction()
