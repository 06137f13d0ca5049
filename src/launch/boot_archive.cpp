#include "launch/boot_archive.h"

// The build passes the archive's path and makes this object depend on it, so a changed
// bootstrap rebuilds it.
#ifndef QUILLMOR_BOOT_JAR_FILE
#error "QUILLMOR_BOOT_JAR_FILE must name the built bootstrap archive"
#endif

asm(".pushsection .rodata.quillmor_boot_jar,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl quillmor_boot_jar_begin\n"
    ".hidden quillmor_boot_jar_begin\n"
    "quillmor_boot_jar_begin:\n"
    ".incbin \"" QUILLMOR_BOOT_JAR_FILE "\"\n"
    ".globl quillmor_boot_jar_end\n"
    ".hidden quillmor_boot_jar_end\n"
    "quillmor_boot_jar_end:\n"
    ".popsection\n");

extern "C" {
extern const std::uint8_t quillmor_boot_jar_begin[];
extern const std::uint8_t quillmor_boot_jar_end[];
}

namespace quillmor {

std::span<const std::uint8_t> bootstrap_archive() {
  return {quillmor_boot_jar_begin, static_cast<std::size_t>(quillmor_boot_jar_end - quillmor_boot_jar_begin)};
}

}  // namespace quillmor
