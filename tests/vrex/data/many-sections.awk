# Writes an i386 assembler file with n code sections of one function each,
# more than a symbol's 16-bit section index can number.
BEGIN {
    for (i = 0; i < n; i++) {
        printf ".section .text.f%d,\"ax\",@progbits\n.globl f%d\n.type f%d,@function\nf%d:\n\tret\n", i, i, i, i
    }
}
