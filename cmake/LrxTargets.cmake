# Shared compile settings and the JUCE split used by every target of the project.
#
# The engine is compiled against the juce_core and juce_audio_basics headers only. Programs that
# run the engine headless (tests, tools, benchmarks, fuzzers) take the implementation of those two
# modules from lrx_juce_base; the plug-in takes it from its own JUCE build. Both compile JUCE with
# the same definitions, so the engine's objects see the same class layouts in either.

add_library(lrx_juce_config INTERFACE)
target_include_directories(lrx_juce_config INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(lrx_juce_config INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# Our own code builds with JUCE's recommended warnings and stays free of them: with GCC (the
# compiler of every build but the fuzzers') a warning in our code fails the build.
option(LRX_WERROR "Treat warnings in our own code as errors (GCC)" ON)
add_library(lrx_warnings INTERFACE)
target_link_libraries(lrx_warnings INTERFACE juce::juce_recommended_warning_flags)
if(LRX_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(lrx_warnings INTERFACE -Werror)
endif()

# JUCE's module sources are compiled inside the targets that use them (the plug-in and its
# formats, the host tests), so they would get those targets' warning flags. They are not ours to
# fix: they build without warnings. Call from the directory that defines such targets.
function(lrx_quiet_juce_sources)
    file(GLOB_RECURSE juce_sources "${JUCE_MODULES_DIR}/*.cpp")
    set_source_files_properties(${juce_sources} PROPERTIES COMPILE_OPTIONS -w)
endfunction()

add_library(lrx_juce_base STATIC)
target_link_libraries(lrx_juce_base
    PRIVATE juce::juce_core juce::juce_audio_basics juce::juce_recommended_config_flags
    PUBLIC lrx_juce_config Threads::Threads ${CMAKE_DL_LIBS})

# Links the engine and the JUCE base into a headless program.
function(lrx_link_engine target)
    target_link_libraries(${target} PRIVATE lrx_engine lrx_juce_base)
endfunction()
