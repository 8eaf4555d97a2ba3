// An executable that no build of the program holds translated code for: its entry point lies outside
// every function table, so the program must say that it holds another title's code.
void _start(void) {
    for (;;) {
    }
}
