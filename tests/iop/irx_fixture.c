/* The loader's relocation fixture: absolute data pointers (R_MIPS_32), a call (R_MIPS_26) and
   HI16/LO16 pairs into data, .bss and a second section. */
int counter = 3;
int table[4] = {1, 2, 3, 4};
static int scratch[64];
int* pointers[3] = {&counter, &table[2], &scratch[5]};
int pair_hi(void);

static int helper(int x) { return x * 3 + table[x & 3]; }
int __attribute__((noinline)) worker(int x) {
    scratch[x & 63] += helper(x);
    return scratch[x & 63] + counter;
}
int _start(int argc, char** argv) {
    (void)argv;
    return worker(argc) + *pointers[1] + pair_hi();
}
