# Two functions where the first ends in a floating-point instruction that
# the disassembler shows as a five-byte placeholder: its length runs over
# the start of the second function.
        .text
        .globl  first
        .type   first, @function
first:
        fld     %st(0)
        ret
        .size   first, .-first
        .globl  second
        .type   second, @function
second:
        push    %ebp
        mov     %esp, %ebp
        pop     %ebp
        ret
        .size   second, .-second
