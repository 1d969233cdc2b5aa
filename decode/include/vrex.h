/*
 * vrex: the 386/486 Intel disassembler library.
 *
 * Turns Intel 386/486 machine code in memory into assembler text, one
 * instruction at a time (VREXWORK, VREXJMPS, VREXSINGLE) or as a listing of
 * a whole code range on standard output (VREX). The caller may hand it
 * three tables of symbolic information through the exported pointers
 * _EXTDEFS, _FIXUPS and _FUNCTIONS, and choose the operand-size mode with
 * VREX_CONFIG.
 *
 * Input reach: decoding one instruction reads at most 11 bytes from its first
 * byte, whatever the caller's own length; keep that many readable bytes
 * behind the last instruction.
 *
 * The library keeps one result buffer and the pending operand-size prefix per
 * process: decoding calls of one process are made by one thread at a time.
 */
#ifndef VREX_H
#define VREX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VREX_BUILDING)
#define VREX_API __attribute__((visibility("default")))
#else
#define VREX_API
#endif

/* Operand-size mode, one signed byte. */
typedef signed char eopsize;
enum { opsize_16 = 0, opsize_32 = 1 };

/* Longest instruction text, terminator included; VREXSINGLE's rc needs this much. */
#define VREX_TEXT_SIZE 100
/* Most bytes one decoding call reads from the instruction's first byte. */
#define VREX_INPUT_REACH 11

/* One function start for the listing's label lines. */
typedef struct sFUNCTIONS {
    uint32_t off;     /* offset of the function's first byte */
    const char *name; /* label text; null ends the table */
} sFUNCTIONS;

/* Caller tables, null when the library loads (null = feature off). */
/* External names by symbol number; entry 0 names a call without fixup. */
extern VREX_API const char **EXTDEFS __asm__("_EXTDEFS");
/* One element per code byte: 0, or the symbol number of a fixup starting there. */
extern VREX_API const uint32_t *FIXUPS __asm__("_FIXUPS");
/* Function starts ascending by offset, ended by a null name. */
extern VREX_API const sFUNCTIONS *FUNCTIONS __asm__("_FUNCTIONS");

/* Lists l bytes from data on standard output, one line per instruction. */
VREX_API void VREX(const unsigned char *data, int32_t l);

/* Decodes data + foffs as the instruction at offset offs. */
VREX_API const char *VREXJMPS(const unsigned char *data, int32_t *operand_length, int32_t offs, int32_t foffs);

/* Decodes the instruction at data, shown at offset offs; its length goes to *operand_length.
 * The text lives in the library's result buffer until the next decoding call. */
VREX_API const char *VREXWORK(const unsigned char *data, int32_t *operand_length, int32_t offs);

/* VREXWORK, then a copy of the text into rc (VREX_TEXT_SIZE characters); returns rc. */
VREX_API char *VREXSINGLE(const unsigned char *data, int32_t *opl, int32_t offs, char *rc);

/* Selects the operand-size mode for the following decoding calls; returns 0. */
VREX_API int32_t VREX_CONFIG(eopsize o);

#ifdef __cplusplus
}
#endif

#endif /* VREX_H */
