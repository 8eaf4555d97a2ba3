/* Built with -G8: the small variable is reached through gp (R_MIPS_GPREL16), which the loader does
   not relocate. */
int small = 5;
int _start(void) { return small + 1; }
