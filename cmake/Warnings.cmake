# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(lexivore_warnings INTERFACE)
target_compile_options(lexivore_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)
if(LEXIVORE_WERROR)
  target_compile_options(lexivore_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
# g++ 12 reports -Wrestrict inside libstdc++'s own string code when it optimises for speed (GCC
# bug 105329), in Release builds only; nothing of ours is behind it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lexivore_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
# Under the sanitizers' instrumentation g++ 12 also reports -Wmaybe-uninitialized inside
# libstdc++'s std::regex and std::function; the same code builds clean without them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lexivore_warnings INTERFACE
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:asan,tsan>>:-Wno-maybe-uninitialized>)
endif()
