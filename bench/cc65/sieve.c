/* The speed benchmarks' program: the byte sieve, as a C compiler writes it.
   main returns 0 when every pass found the 1899 primes below 16384. */
#ifndef PASSES
#define PASSES 10
#endif

#define SIZE 8190

static unsigned char flags[SIZE + 1];

/* Read by the benchmark after a run, so the work cannot be skipped. */
unsigned int primes;

static unsigned int sieve(void)
{
    unsigned int i, k, prime, count = 0;
    for (i = 0; i <= SIZE; ++i)
        flags[i] = 1;
    for (i = 0; i <= SIZE; ++i) {
        if (flags[i]) {
            prime = i + i + 3;
            for (k = i + prime; k <= SIZE; k += prime)
                flags[k] = 0;
            ++count;
        }
    }
    return count;
}

int main(void)
{
    unsigned char pass;
    for (pass = 0; pass < PASSES; ++pass) {
        primes = sieve();
        if (primes != 1899)
            return 1;
    }
    return 0;
}
