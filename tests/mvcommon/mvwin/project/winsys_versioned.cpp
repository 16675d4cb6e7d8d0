// Carries only a version resource, for the file-version tests.
int main() { return 0; }
