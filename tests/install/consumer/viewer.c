/* A viewer of another project, built against the installed trace library
 * and its viewer calls: it links a view, reads the loss counts and takes the
 * view down again. */
#include <stdio.h>

#include <velt_viewer.h>

int main(void) {
    VELT_VIEWER_VIEW view;
    VELT_FILTER_ENTRY every = {{"<"}, 0, 9};
    APIRET rc = VeltCreateView(&view, "\\QUEUES\\OUTSIDE-VIEWER", 0, 1, &every);
    if (rc != NO_ERROR) {
        fprintf(stderr, "outside viewer: VeltCreateView gave %u\n", (unsigned)rc);
        return 1;
    }
    int ok = view.ulIndex == 1 && VeltViewLinked(&view) && VeltTakeViewLost(&view) == 0;
    VeltDestroyView(&view);
    if (!ok) {
        fprintf(stderr, "outside viewer: the view was not linked as index 1 without losses\n");
        return 1;
    }
    printf("outside viewer: a view linked and taken down\n");
    return 0;
}
