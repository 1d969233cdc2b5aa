/* The viewer header is a C header too: its layout checks hold for C. */
#include "velt_viewer.h"

int VeltViewRecordSizeInC(void) { return (int)sizeof(VELT_VIEW_RECORD); }
