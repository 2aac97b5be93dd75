// Small DOS programs for the tests of DOS children, assembled at test time
// with nasm from tests/support/dos, and whether the DOS runner
// (Node.js with the package "emulators") can be used on this machine.
#pragma once

#include <string>

namespace znr::test {

// Empty when DOS children can be run here; otherwise why not (for a skip).
std::string DosChildrenUnavailable();

// Assembles a test program of tests/support/dos (catalog.asm unless named)
// with the nasm options (e.g. "-DSEEN", "-DCOM -DEXITCODE=3") into
// hostPath; false (with a test failure) when nasm fails.
bool AssembleDosProgram(const std::string& options, const std::string& hostPath,
                        const std::string& source = "catalog.asm");

}  // namespace znr::test
