/* A small traced program: trace lines, a hex dump, a checked call's serial
 * notice and its failure, and a dump of memory that cannot be read, which the
 * trace call catches while the program goes on. */
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

#include "velt.h"

/* The demonstration's critical error handler takes every failure over, so
 * that no popup waits for an answer. */
static int32_t TakeOver(struct VELT_ERROR_INFO *pErrorInfo) {
    (void)pErrorInfo;
    return 0;
}

int main(void) {
    static const unsigned char record[40] = {
        'O', 'R', 'D', 'R', 0x12, 0x04, 0x00, 0x00, 'l', 'e', 'd', 'g', 'e', 'r', 0x00, 0x00, 0xff, 0xfe, 0x01, 0x02,
        0x03, 0x04, 0x05, 0x06, 'B', 'o', 'o', 'k', 'O', 'r', 'd', 'e', 'r', 0x00, 0x7f, 0x80, 0x0a, 0x0d, 0x09, 0x00,
    };
    uint32_t serial;
    int32_t rc;
    void *unreadable;

    Tracef(1, "order %d of %s booked", 1042, "ledger");
    Tracef(2, "stock of %s below %u: reorder", "bolts", 10u);
    HexTrace(3, record, sizeof record);
    serial = VELT_Ser("BookOrder", "trace_demo.c", __LINE__, 4);
    Tracef(4, "BookOrder runs under serial %u", serial);

    /* The checked call fails: the views get its notice and error info block,
     * a log file records it, and the handler lets the program go on. */
    SetErrorInfo(TakeOver);
    rc = VELT_Check(serial, "BookOrder", "trace_demo.c", __LINE__, 4, "rc = DosWrite(hfLedger, pvOrder, 40, &cbDone)",
                    112, 28, "No space left on device", 112);
    Tracef(4, "BookOrder failed with %d; the program goes on", (int)rc);

    /* A page that cannot be read: the call catches the fault and returns. */
    unreadable = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (unreadable != MAP_FAILED) {
        HexTrace(3, unreadable, 64);
    }
    Tracef(1, "still running after the unreadable dump");
    puts("trace_demo: done");
    return 0;
}
