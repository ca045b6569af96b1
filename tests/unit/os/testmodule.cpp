// Loaded by path in the dynamic-library tests.
extern "C" __attribute__((visibility("default"))) int VovEdoOsTestModuleAnswer() {
    return 42;
}
