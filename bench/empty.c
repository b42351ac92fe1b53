/* Process start and exit, and nothing else: the benchmark's lowest row. */
int main(void) { return 0; }
