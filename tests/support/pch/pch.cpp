// The program that the test framework's precompiled header is made for; it never runs.
int main() {
    return 0;
}
