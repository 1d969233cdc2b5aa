#!/usr/bin/env python3
"""The benchmark's peer corpus: choose() gives as many names as asked, at the
mean length asked, from a pool of whole-length names such as nm gives.

    itanium_corpus_test.py BENCH_DEMANGLE_DIR
"""
import random
import sys
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, sys.argv.pop(1))
import itanium_corpus  # noqa: E402


def pool_of(seed, size, shortest, longest):
    rnd = random.Random(seed)
    return sorted({"_Z" + "x" * rnd.randint(shortest - 2, longest - 2) + str(i) for i in range(size)})


class Choose(unittest.TestCase):
    def test_count_and_mean_for_every_seed(self):
        # Mostly shorter names than the target, as in the system's libraries.
        pool = pool_of(5, 3000, 10, 160)
        for seed in range(1, 21):
            chosen = itanium_corpus.choose(pool, 20000, 82.94, random.Random(seed))
            self.assertEqual(len(chosen), 20000, f"seed {seed}")
            mean = sum(map(len, chosen)) / len(chosen)
            self.assertAlmostEqual(mean, 82.94, delta=0.01, msg=f"seed {seed}")
            self.assertTrue(set(chosen) <= set(pool))

    def test_unreachable_mean_gives_fewer_names(self):
        pool = pool_of(6, 500, 10, 40)
        chosen = itanium_corpus.choose(pool, 1000, 82.94, random.Random(1))
        self.assertLess(len(chosen), 1000)

    def test_empty_pool(self):
        self.assertEqual(itanium_corpus.choose([], 10, 50.0, random.Random(1)), [])


if __name__ == "__main__":
    unittest.main()
