/*
 * vrex full decoder: every instruction of the 386, the 486 and the 387, and
 * the later ones that i686 code holds (cpuid, rdtsc, cmpxchg8b, ud2, cmovcc,
 * fcmovcc, fcomi, fucomi and their popping forms), beside the classic calls
 * of vrex.h, which it leaves untouched.
 *
 * For the tool, in short:
 *   - vrex_decode() decodes one instruction into a vrex_insn: its length
 *     (1..15, never past the bytes given), its kind (in the set, outside the
 *     set, undefined), the text, the mnemonic (the text's first
 *     mnemonic_length characters), the positions of the displacement and the
 *     immediates, and for a relative branch its absolute target.
 *   - vrex_decode_all() walks a whole buffer and hands every instruction to a
 *     callback; it gives the same lengths as vrex_decode() called in a loop.
 *   - Texts are those of `objdump -d -M intel`, numbers included ("0x1c",
 *     "-0x8"), so that a listing can be held against it word for word.
 *   - A symbolizer in vrex_options names a field: it gets the field's offset
 *     and size within the instruction and its value, and may write a name
 *     ("counter", "table+0x8"); the text then shows the name in place of the
 *     number. The tool maps (address + field offset) to a relocation.
 *   - 32-bit code by default; vrex_options.mode = VREX_MODE_16 for 16-bit code.
 *   - No heap allocation, no global state: calls may run on any threads.
 *
 * Numbers: objdump's own style ("0x1c"), not the classic calls' "1cH", so
 * that the texts compare with objdump's whole; vrex_insn.text_length and
 * mnemonic_length save the caller a strlen.
 *
 * Text rules, as objdump writes them:
 *   mnemonic padded with spaces to six characters and one space before the
 *   operands (no trailing spaces when there are none); destination first;
 *   memory operands with their size ("BYTE PTR", "WORD PTR", "DWORD PTR",
 *   "QWORD PTR", "TBYTE PTR", "FWORD PTR") where objdump writes one; a
 *   segment override written before the bracket ("es:[ebx]"), a direct
 *   address as "ds:0x1234"; scale shown ("[eax+ecx*4+0x10]", an index of
 *   none as "eiz" where objdump shows it); displacements signed
 *   ("[ebp-0x8]"); immediates in hexadecimal (sign-extended 8-bit immediates
 *   as values of the operand size, "0xfffffff0"); branch targets as absolute
 *   addresses ("0x1a"; 16-bit operands wrap at 64 KiB); byte and word
 *   registers by their own names ("al", "cx"); x87 registers "st", "st(1)";
 *   mnemonics with objdump's size suffixes where the operand size is not the
 *   code's default ("retw", "pushw", "jmpw", "sgdtd", "fnstenvw").
 *   Prefixes belong to their instruction. Those it does not consume stand as
 *   words in front of the mnemonic, in byte order: "lock", "rep" (string
 *   instructions), "repz", "repnz", objdump's "bnd" (f2 on a near branch),
 *   "xacquire"/"xrelease" (f2/f3 on a locked memory operation) and
 *   "notrack" (3e on an indirect branch), and "data16", "addr16", "es" ...
 *   where a size or segment prefix changes nothing ("data32", "addr32" in
 *   16-bit code). fwait followed by an x87 instruction is one instruction, as
 *   objdump takes it, the no-wait control forms then by their waiting names
 *   ("9b df e0" is "fstsw  ax", three bytes).
 *
 * Placeholders: a valid instruction outside the set (MMX, SSE, VEX and the
 * rest), and an encoding whose length the map gives but that names nothing
 * (a seventh segment register), get the text "(other)" and their true
 * length; bytes that form no instruction, or an instruction cut off by the
 * end of the buffer or longer than 15 bytes, get the text "(bad)" and the
 * length 1.
 */
#ifndef VREX_FULL_H
#define VREX_FULL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VREX_BUILDING)
#define VREX_FULL_API __attribute__((visibility("default")))
#else
#define VREX_FULL_API
#endif

/* Longest instruction of the architecture, prefixes included. */
#define VREX_MAX_LENGTH 15
/* Room a symbolizer gets for one name, terminator included; longer names are cut. */
#define VREX_NAME_SIZE 160
/* Room of vrex_insn.text, terminator included: enough for any instruction
 * with two names of VREX_NAME_SIZE. */
#define VREX_FULL_TEXT_SIZE 576

/* Default operand and address size of the code. */
typedef enum vrex_mode {
    VREX_MODE_32 = 0, /* 32-bit code segment (the default) */
    VREX_MODE_16 = 1  /* 16-bit code segment */
} vrex_mode;

/* What the bytes turned out to be. */
typedef enum vrex_kind {
    VREX_KIND_INSN = 0,  /* an instruction of the set, fully decoded */
    VREX_KIND_OTHER = 1, /* a valid instruction outside the set: "(other)", true length */
    VREX_KIND_BAD = 2    /* undefined or cut off: "(bad)", length 1 */
} vrex_kind;

/* A field inside the instruction: offset from its first byte (prefixes
 * included) and size in bytes; size 0 = no such field. */
typedef struct vrex_field {
    uint8_t offset;
    uint8_t size;
} vrex_field;

/*
 * Names a field of an instruction. Called once per displacement, immediate
 * and branch field (in that order of appearance in the text), with:
 *   context   vrex_options.context
 *   address   the instruction's address (first byte, prefixes included)
 *   offset    the field's offset within the instruction; size its size (1, 2 or 4)
 *   value     the field's value as the text would show it: a displacement or
 *             immediate sign-extended to 32 bits (as unsigned), the segment of
 *             a far pointer, or for a branch the absolute target
 *   is_target 1 when value is a relative branch's target, else 0
 *   name      room for the name, name_size (VREX_NAME_SIZE) bytes
 * Returns nonzero when it wrote a zero-terminated name, which then stands in
 * the text in place of the number ("[ebx+counter]", "call   puts",
 * "mov    eax,DWORD PTR ds:counter+0x4"); 0 keeps the number.
 */
typedef int (*vrex_symbolizer)(void *context, uint32_t address, unsigned offset, unsigned size,
                               uint32_t value, int is_target, char *name, size_t name_size);

/* How to decode. A null options pointer means all defaults (32-bit, no names). */
typedef struct vrex_options {
    vrex_mode mode;             /* VREX_MODE_32 or VREX_MODE_16 */
    vrex_symbolizer symbolizer; /* null: numbers only */
    void *context;              /* passed to the symbolizer */
} vrex_options;

/* One decoded instruction. */
typedef struct vrex_insn {
    uint32_t address;        /* address given for the first byte */
    uint32_t target;         /* absolute target of a relative branch, else 0 */
    uint8_t length;          /* bytes, 1..15, prefixes included */
    uint8_t kind;            /* vrex_kind */
    uint8_t relative;        /* 1: relative jump, call, loop or jcxz; target is valid */
    uint8_t mnemonic_length; /* text[0 .. mnemonic_length) is the mnemonic with its
                                prefix words ("lock cmpxchg", "rep stos", "fld") */
    uint8_t prefix_count;    /* prefix bytes in front of the opcode */
    vrex_field disp;         /* displacement of the memory operand, or a direct address
                                (moffs); size 0 if none */
    vrex_field imm;          /* first immediate, the relative branch field, or a far
                                pointer's offset; size 0 if none */
    vrex_field imm2;         /* second immediate: enter's level, a far pointer's segment */
    uint16_t text_length;    /* characters in text, terminator not counted */
    char text[VREX_FULL_TEXT_SIZE]; /* zero-terminated */
} vrex_insn;

/*
 * Decodes the instruction at code (size readable bytes, reads no byte past
 * them) shown at address. Fills *out and returns the length, or 0 when size
 * is 0 (out then holds an empty text). Never allocates.
 */
VREX_FULL_API unsigned vrex_decode(const unsigned char *code, size_t size, uint32_t address,
                                   const vrex_options *options, vrex_insn *out);

/* Called by vrex_decode_all for every instruction; nonzero stops the walk. */
typedef int (*vrex_insn_sink)(void *context, const vrex_insn *insn);

/*
 * Decodes size bytes at code from address on, instruction after instruction,
 * and calls sink with each (the vrex_insn lives for the call). Returns the
 * number of bytes walked: size, or less when sink stopped the walk.
 */
VREX_FULL_API size_t vrex_decode_all(const unsigned char *code, size_t size, uint32_t address,
                                     const vrex_options *options, vrex_insn_sink sink,
                                     void *sink_context);

#ifdef __cplusplus
}
#endif

#endif /* VREX_FULL_H */
