/* Entry point of the linked test program built from calls.c. */
extern int run(int k);
int main(int argc, char **argv) {
    (void)argv;
    return run(argc) & 0x7f;
}
