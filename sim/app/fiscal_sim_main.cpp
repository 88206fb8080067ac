// The virtual register (filled in by the core runtime work).
int main() { return 0; }
