#pragma once
// The entry point of the program's library, which the first stage looks up
// by this name after loading it. Called once, on the main thread, with quit
// signals already caught; it never returns (it ends the process itself).

extern "C" {

#define VQ_PROGRAM_ENTRY "vq_program_main"
[[noreturn]] void vq_program_main();
}
