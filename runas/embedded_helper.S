// The run-as helper's bytes, linked into wendrod, which writes them next to itself at start.
// WENDRO_RUNAS_HELPER_FILE is the built helper's path (set by runas/CMakeLists.txt).
        .section .rodata.wendro_runas_helper, "a"
        .balign 16
        .globl wendro_runas_helper_start
wendro_runas_helper_start:
        .incbin WENDRO_RUNAS_HELPER_FILE
        .globl wendro_runas_helper_end
wendro_runas_helper_end:
        .section .note.GNU-stack, "", @progbits
