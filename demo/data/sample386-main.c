/* Entry point that links the sample into a program of its own. */
int dispatch(const char *name, const char *arg);
int classify(int c);

int main(int argc, char **argv) {
    if (argc > 2)
        return dispatch(argv[1], argv[2]);
    return classify(argc) & 0x7f;
}
