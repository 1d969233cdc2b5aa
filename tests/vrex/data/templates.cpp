// C++ code for the vrex tool's tests: main goes to .text.startup, the
// template functions to sections of their own. No headers, so that only a
// 32-bit compiler is needed.
template <typename T> __attribute__((noinline)) T biggest(const T *p, int n) {
    T best = p[0];
    for (int i = 1; i < n; ++i) {
        if (p[i] > best) {
            best = p[i];
        }
    }
    return best;
}

struct Counter {
    int n = 0;
    __attribute__((noinline)) void Add(int k) { n += k; }
};

int main(int argc, char **) {
    const int ints[] = {3, argc, 7};
    const short shorts[] = {1, static_cast<short>(argc)};
    Counter c;
    c.Add(biggest(ints, 3));
    c.Add(biggest(shorts, 2));
    return c.n;
}
