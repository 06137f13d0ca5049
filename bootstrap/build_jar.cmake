# Compiles the bootstrap for Java 8 and writes quillmor-boot.jar with our archive writer.
# Run as a script so that the build and the reproducibility test make the archive the same way:
#   cmake -DJDK=<jdk folder> -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch folder> -DOUT=<jar> -P build_jar.cmake
foreach(_var JDK SOURCE_DIR WORK_DIR OUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "build_jar.cmake: ${_var} is not set")
  endif()
endforeach()

# Archive order: Boot, the protection's guard, the parameter records, then the protection's
# file record and digest.
set(_classes
  com/quillmor/boot/Boot.class
  com/quillmor/boot/Guard.class
  "com/quillmor/boot/Params$Root.class"
  com/quillmor/boot/Params.class
  com/quillmor/boot/Sealed.class
  com/quillmor/boot/Digest.class)

file(GLOB _sources "${SOURCE_DIR}/bootstrap/com/quillmor/boot/*.java")
list(SORT _sources)
set(_classes_dir "${WORK_DIR}/classes")
file(REMOVE_RECURSE "${_classes_dir}")
file(MAKE_DIRECTORY "${_classes_dir}")

execute_process(
  COMMAND "${JDK}/bin/javac" --release 8 -encoding UTF-8 -Xlint:all -Werror -d "${_classes_dir}" ${_sources}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "javac failed for the bootstrap")
endif()

execute_process(
  COMMAND "${JDK}/bin/java" "${SOURCE_DIR}/tools/bootjar/BootJar.java"
          "${OUT}" "${_classes_dir}" com.quillmor.boot.Boot ${_classes}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "writing the bootstrap archive failed")
endif()
